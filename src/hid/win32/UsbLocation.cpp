/*
 * Turns Windows location paths into short USB port names and sorts device instance ids into kinds,
 * working on strings alone. A path is split into upper-cased elements, then read from left to
 * right as controller, USB root, hub ports and an optional function. Whatever does not fit that
 * shape gives an empty result instead of a partial name. With several paths, the first that yields
 * a port wins.
 */
#include "UsbLocation.h"

namespace brenvo::hid::win32 {
namespace {

// One element of a location path, `NAME(ARG)`, both upper-cased.
struct Element {
    std::string name;
    std::string argument;
};

// Plain ASCII arithmetic, so the result does not depend on the locale.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDecimal(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// `NAME(ARG)` with both parts made of letters, digits and `_`; anything else is no element, and
// a path holding one gives no port (what the string is made of must stay safe to type).
std::optional<Element> ParseElement(std::string_view text) {
    const std::size_t open = text.find('(');
    // The smallest element has one character in the brackets: `USB(3)` has its bracket at 3 and
    // size 6, while `USB()` has size 5 and is refused.
    if (open == std::string_view::npos || open == 0 || text.size() < open + 3 ||
        text.back() != ')') {
        return std::nullopt;
    }
    Element element;
    for (const char c : text.substr(0, open)) {
        if (!IsWordCharacter(c)) {
            return std::nullopt;
        }
        element.name.push_back(Upper(c));
    }
    // Leaves out both brackets: for `USB(3)` the length is 6 - 3 - 2 = 1. A second bracket inside
    // fails the character check.
    for (const char c : text.substr(open + 1, text.size() - open - 2)) {
        if (!IsWordCharacter(c)) {
            return std::nullopt;
        }
        element.argument.push_back(Upper(c));
    }
    return element;
}

// One malformed element refuses the whole path, including the empty one between two '#'. An empty
// path gives an empty list, which PortFromLocationPath then refuses for want of a root.
std::optional<std::vector<Element>> ParsePath(std::string_view path) {
    std::vector<Element> elements;
    while (!path.empty()) {
        const std::size_t end = path.find('#');
        const std::optional<Element> element = ParseElement(path.substr(0, end));
        if (!element) {
            return std::nullopt;
        }
        elements.push_back(*element);
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
        if (end != std::string_view::npos && path.empty()) {
            return std::nullopt;  // a trailing '#'
        }
    }
    return elements;
}

std::string Lowered(const std::string& text) {
    std::string lowered;
    for (const char c : text) {
        lowered.push_back(Lower(c));
    }
    return lowered;
}

// Hub port numbers go up to 255 (a hub's port count is a byte); written without leading zeros.
std::optional<std::string> PortNumber(const std::string& argument) {
    // The limit of three digits also keeps std::stoi within range.
    if (!IsDecimal(argument) || argument.size() > 3) {
        return std::nullopt;
    }
    const int number = std::stoi(argument);
    if (number < 1 || number > 255) {
        return std::nullopt;
    }
    // Written back from the number, so "007" becomes "7" and one port has one spelling.
    return std::to_string(number);
}

}  // namespace

// For example, `PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)#USBMI(1)` has its root at index 2,
// the controller "pci1400" and the ports "3.2", and gives "pci1400-3.2".
std::string PortFromLocationPath(std::string_view locationPath) {
    const std::optional<std::vector<Element>> elements = ParsePath(locationPath);
    if (!elements) {
        return {};
    }
    std::size_t root = 0;
    while (root < elements->size() && (*elements)[root].name != "USBROOT") {
        ++root;
    }
    // At least one element must stand before the root, as the controller part of the name is built
    // from those.
    if (root == 0 || root == elements->size() || !IsDecimal((*elements)[root].argument)) {
        return {};
    }
    std::string controller;
    for (std::size_t i = 0; i < root; ++i) {
        const Element& element = (*elements)[i];
        // The common first element is left out only when another follows before the root.
        // `PCIROOT(0)#USBROOT(0)` keeps "pciroot0", so the controller part is never empty.
        if (i == 0 && root > 1 && element.name == "PCIROOT" && element.argument == "0") {
            continue;
        }
        controller += (controller.empty() ? "" : ".") + Lowered(element.name + element.argument);
    }
    // Root 0 adds nothing; root 1 adds ".usbroot1", which keeps two roots of one controller apart.
    if ((*elements)[root].argument.find_first_not_of('0') != std::string::npos) {
        controller += ".usbroot" + (*elements)[root].argument;
    }
    std::string ports;
    std::size_t i = root + 1;
    for (; i < elements->size() && (*elements)[i].name == "USB"; ++i) {
        const std::optional<std::string> number = PortNumber((*elements)[i].argument);
        if (!number) {
            return {};
        }
        ports += (ports.empty() ? "" : ".") + *number;
    }
    // A composite device's functions carry the function's number after the ports; the device
    // (and its port) is the same for all of them.
    if (i + 1 == elements->size() && (*elements)[i].name == "USBMI") {
        ++i;
    }
    // An element left over refuses the path, since a name cut short could point at a hub above the
    // device.
    if (ports.empty() || i != elements->size()) {
        return {};
    }
    return controller + "-" + ports;
}

// The order of the list matters: paths after the first usable one are not looked at.
std::string PortFromLocationPaths(const std::vector<std::string>& locationPaths) {
    for (const std::string& path : locationPaths) {
        std::string port = PortFromLocationPath(path);
        if (!port.empty()) {
            return port;
        }
    }
    return {};
}

// Letter case does not matter, and an id without a backslash is OTHER.
NodeKind KindOfNode(std::string_view instanceId) {
    const std::size_t enumeratorEnd = instanceId.find('\\');
    if (enumeratorEnd == std::string_view::npos) {
        return NodeKind::OTHER;
    }
    const std::string enumerator = Lowered(std::string(instanceId.substr(0, enumeratorEnd)));
    if (enumerator == "hid") {
        return NodeKind::HID_COLLECTION;
    }
    if (enumerator != "usb") {
        return NodeKind::OTHER;
    }
    // The hardware part, between the enumerator and the instance: `VID_04D8&PID_F343&MI_01`.
    const std::string_view rest = instanceId.substr(enumeratorEnd + 1);
    // Cutting off the instance part keeps a "&mi_" there from being taken for a function number.
    // Without a second backslash the whole rest is used.
    const std::string hardware = Lowered(std::string(rest.substr(0, rest.find('\\'))));
    return hardware.find("&mi_") != std::string::npos ? NodeKind::USB_FUNCTION
                                                      : NodeKind::USB_DEVICE;
}

}  // namespace brenvo::hid::win32
