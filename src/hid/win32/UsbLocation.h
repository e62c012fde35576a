// The USB port of a HID interface on Windows, from where the system places the USB device that
// owns it. Windows gives no bus numbers; it gives each device node location paths such as
// `PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)`: the host controller (`PCIROOT(0)#PCI(1400)`),
// its root hub, then the port number on each hub down to the device (port 3 of the root hub, then
// port 2 of the hub there). That names the socket, not the device, so it stays the same when the
// device leaves application mode and comes back as its bootloader: another USB device, with
// another product id, instance id and interface path, on the same port.
//
// The port string keeps the form the other platforms use, `BUS-PORT[.PORT...]`, with the host
// controller in place of the bus number:
//
//     PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)            ->  pci1400-3.2
//     PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(1)         ->  pci1c00.pci0000-1
//     PCIROOT(1)#PCI(0300)#USBROOT(0)#USB(4)                   ->  pciroot1.pci0300-4
//
// Each element before the root hub becomes its name and argument in lower case, joined by dots;
// the first PCI root, `PCIROOT(0)`, the one nearly every machine has alone, is left out. The
// string holds only letters, digits, `_`, `.` and `-`, so it can be typed after --port as it is.
//
// Pure functions, without the system: the walk up the device tree takes the tree as callbacks, so
// that it is tested on made-up trees where no USB device is at hand.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo::hid::win32 {

// The port of one location path; empty when the path does not end in a USB port (an ACPI path,
// a root hub, anything not in the form above).
std::string PortFromLocationPath(std::string_view locationPath);

// The port of the first of a node's location paths that gives one (Windows lists the PCI form and
// the ACPI form, in no promised order); empty when none does.
std::string PortFromLocationPaths(const std::vector<std::string>& locationPaths);

// What a device node is, from its instance id (`USB\VID_04D8&PID_F343\6&1A2B3C4D&0&2`).
enum class NodeKind {
    HID_COLLECTION,  // HID\...: the node whose interface is opened
    USB_FUNCTION,    // USB\...&MI_nn\...: one interface of a composite USB device
    USB_DEVICE,      // USB\... otherwise: the device on the port
    OTHER,           // anything else: Bluetooth, I2C, a virtual device, ...
};
NodeKind KindOfNode(std::string_view instanceId);

// The device tree as far as the walk needs it. Each call gives nothing when the system does not
// answer.
template <typename Node>
struct DeviceTree {
    std::function<std::optional<std::string>(Node)> instanceId;
    std::function<std::optional<Node>(Node)> parent;
    std::function<std::vector<std::string>(Node)> locationPaths;
};

// The port of the USB device that owns the HID collection `start`: up from it through composite
// USB functions to the first USB device node, and that node's location paths. Empty when the
// collection is not on USB (a Bluetooth keyboard's node leads up to the Bluetooth adapter, which
// is on USB; its port is not the keyboard's) or the system does not answer.
template <typename Node>
std::string UsbPortOf(Node start, const DeviceTree<Node>& tree) {
    // Far more levels than a HID collection has above it before its USB device.
    constexpr int MOST_LEVELS = 8;
    std::optional<Node> node = start;
    for (int level = 0; node && level < MOST_LEVELS; ++level) {
        const std::optional<std::string> id = tree.instanceId(*node);
        if (!id) {
            return {};
        }
        switch (KindOfNode(*id)) {
            case NodeKind::USB_DEVICE:
                return PortFromLocationPaths(tree.locationPaths(*node));
            case NodeKind::HID_COLLECTION:
            case NodeKind::USB_FUNCTION:
                node = tree.parent(*node);
                break;
            case NodeKind::OTHER:
                return {};
        }
    }
    return {};
}

}  // namespace brenvo::hid::win32
