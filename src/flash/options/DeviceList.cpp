/*
 * Reads the platform's HID enumeration in two ways, both limited to the device's vendor id and its
 * two product ids. The listing goes through hid::ListInterfaces, copies what that learnt about
 * opening each interface into a flat entry, and gives one line of text per entry. The list of
 * present devices works from the plain enumeration, folds interfaces on the same port into one
 * device and can be joined into a line of names.
 */
#include "DeviceList.h"

#include <algorithm>
#include <cstdio>

#include "EscapeText.h"
#include "InterfaceList.h"
#include "Protocol.h"

namespace brenvo::flash {

std::vector<ListedInterface> ListInterfaces(hid::IHidPlatform& platform) {
    std::vector<ListedInterface> listed;
    for (const hid::InterfaceAccess& access :
         hid::ListInterfaces(platform, DEVICE_VID, {APP_MODE_PID, BOOTLOADER_PID})) {
        ListedInterface entry;
        entry.path = access.info.path;
        entry.port = access.info.port;
        entry.productId = access.info.productId;
        entry.bootloader = access.info.productId == BOOTLOADER_PID;
        entry.openable = access.openable;
        entry.reason = access.failure;
        entry.inUse = access.inUse;
        entry.product = access.info.product;
        entry.serialNumber = access.info.serialNumber;
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::string DescribeInterface(const ListedInterface& listed) {
    char ids[16];
    // Two four-digit ids, the colon and the closing NUL take 10 characters, so 16 are enough for
    // any 16-bit ids.
    std::snprintf(ids, sizeof ids, "%04x:%04x", DEVICE_VID, listed.productId);
    std::string line = listed.bootloader ? "bootloader " : "application";
    line += "  " + (listed.port.empty() ? std::string("-") : listed.port) + "  " + listed.path +
            "  " + ids + "  ";
    if (!listed.product.empty()) {
        line += "product \"" + EscapeControl(listed.product) + "\"  ";
    }
    if (!listed.serialNumber.empty()) {
        line += "serial \"" + EscapeControl(listed.serialNumber) + "\"  ";
    }
    line += listed.openable ? "openable" : "not openable: " + listed.reason;
    return line;
}

std::vector<PresentDevice> PresentDevices(hid::IHidPlatform& platform) {
    std::vector<PresentDevice> devices;
    for (const hid::HidInterfaceInfo& info : platform.Enumerate()) {
        if (info.vendorId != DEVICE_VID ||
            (info.productId != APP_MODE_PID && info.productId != BOOTLOADER_PID)) {
            continue;
        }
        // The first interface seen on a port supplies the device's path and mode, and later ones
        // on that port are dropped. Without the test for an empty port, two interfaces with
        // unknown ports would compare equal and merge into one device.
        const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& device) {
            return !info.port.empty() && device.port == info.port;
        });
        if (!known) {
            devices.push_back({info.port, info.path, info.productId == BOOTLOADER_PID});
        }
    }
    return devices;
}

std::string DeviceNames(const std::vector<PresentDevice>& devices) {
    std::string names;
    for (const PresentDevice& device : devices) {
        names += (names.empty() ? "" : ", ") + device.Name();
    }
    return names;
}

}  // namespace brenvo::flash
