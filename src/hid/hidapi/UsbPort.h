// Where a hidraw node's device sits on the USB: the port path of the USB device that owns it, in
// the form `BUS-PORT[.PORT...]` ("1-2.3": bus 1, port 3 of the hub on port 2). It is the kernel's
// own name of that USB device in sysfs, and what other USB tools take to pick a device by port.
// The device's application mode and its bootloader are two USB devices one after the other on
// the same port, so this stays the same across the jump while the hidraw node does not.
#pragma once

#include <memory>
#include <string>

struct udev;

namespace brenvo::hid {

// "BUS-DEVPATH" from a USB device's sysfs attributes `busnum` and `devpath`; empty when either is
// not what the kernel writes there (digits; the devpath digits and dots), so that a port is
// either right or absent.
std::string UsbPortName(const std::string& busnum, const std::string& devpath);

// Looks the port up through libudev. One per platform, used on the user-interface thread only
// (a udev context is not thread-safe).
class UsbPortReader {
public:
    UsbPortReader();
    ~UsbPortReader();
    UsbPortReader(const UsbPortReader&) = delete;
    UsbPortReader& operator=(const UsbPortReader&) = delete;

    // The port of the USB device owning the hidraw node at `path` ("/dev/hidraw3"); empty when
    // there is none (another bus, the node has gone, udev is unavailable).
    std::string PortOf(const std::string& path) const;

private:
    udev* m_udev;
};

}  // namespace brenvo::hid
