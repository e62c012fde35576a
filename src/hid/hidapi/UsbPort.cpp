#include "UsbPort.h"

#include <libudev.h>

#include <algorithm>

namespace brenvo::hid {
namespace {

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// sysfs attributes end with a newline when read as files; libudev gives them without, but a
// stray one must not become part of the port.
std::string Trimmed(const char* value) {
    std::string text = value == nullptr ? std::string() : std::string(value);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string UsbPortName(const std::string& busnum, const std::string& devpath) {
    if (!IsDigits(busnum) || devpath.empty() || devpath.front() == '.' || devpath.back() == '.' ||
        devpath.find("..") != std::string::npos ||
        !std::all_of(devpath.begin(), devpath.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return {};
    }
    return busnum + "-" + devpath;
}

UsbPortReader::UsbPortReader() : m_udev(udev_new()) {}

UsbPortReader::~UsbPortReader() {
    if (m_udev != nullptr) {
        udev_unref(m_udev);
    }
}

std::string UsbPortReader::PortOf(const std::string& path) const {
    if (m_udev == nullptr) {
        return {};
    }
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    udev_device* node = udev_device_new_from_subsystem_sysname(m_udev, "hidraw", name.c_str());
    if (node == nullptr) {
        return {};
    }
    std::string port;
    // The parent is owned by `node` and goes with it.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")) {
        port = UsbPortName(Trimmed(udev_device_get_sysattr_value(usb, "busnum")),
                           Trimmed(udev_device_get_sysattr_value(usb, "devpath")));
    }
    udev_device_unref(node);
    return port;
}

}  // namespace brenvo::hid
