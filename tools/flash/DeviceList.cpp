/*
 * Turns the HID layer's interface records for the device's vendor id and its two product ids into
 * list entries, and formats an entry as one line of text. The product id alone decides between
 * bootloader and application mode.
 */
#include "DeviceList.h"

#include <cstdio>

#include "InterfaceList.h"
#include "Protocol.h"

namespace brenvo::flash {

std::vector<ListedInterface> ListInterfaces(hid::IHidPlatform& platform) {
    std::vector<ListedInterface> listed;
    for (const hid::InterfaceAccess& access :
         hid::ListInterfaces(platform, DEVICE_VID, {APP_MODE_PID, BOOTLOADER_PID})) {
        ListedInterface entry;
        entry.path = access.info.path;
        entry.productId = access.info.productId;
        entry.bootloader = access.info.productId == BOOTLOADER_PID;
        entry.openable = access.openable;
        entry.reason = access.failure;
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::string DescribeInterface(const ListedInterface& listed) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", DEVICE_VID, listed.productId);
    // The trailing space pads the word to the eleven characters of "application", so the paths
    // line up.
    std::string line = listed.bootloader ? "bootloader " : "application";
    line += "  " + listed.path + "  " + ids + "  ";
    line += listed.openable ? "openable" : "not openable: " + listed.reason;
    return line;
}

}  // namespace brenvo::flash
