#include "DeviceList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Protocol.h"

namespace brenvo::flash {

std::vector<ListedInterface> ListInterfaces(hid::IHidPlatform& platform) {
    std::vector<ListedInterface> listed;
    if (!platform.IsAvailable()) {
        return listed;
    }
    for (const hid::HidInterfaceInfo& info : platform.Enumerate()) {
        if (info.vendorId != DEVICE_VID ||
            (info.productId != APP_MODE_PID && info.productId != BOOTLOADER_PID)) {
            continue;
        }
        ListedInterface entry;
        entry.path = info.path;
        entry.productId = info.productId;
        entry.bootloader = info.productId == BOOTLOADER_PID;
        // Opened and dropped at once: the device closes with the last reference.
        entry.openable = platform.Open(info.path) != nullptr;
        if (!entry.openable) {
            entry.reason = OpenRefusalReason(info.path);
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::string OpenRefusalReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::strerror(errno);
    }
    ::close(fd);
    return "the system opens it, but the HID library refused it";
}

std::string DescribeInterface(const ListedInterface& listed) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", DEVICE_VID, listed.productId);
    std::string line = listed.bootloader ? "bootloader " : "application";
    line += "  " + listed.path + "  " + ids + "  ";
    line += listed.openable ? "openable" : "not openable: " + listed.reason;
    return line;
}

}  // namespace brenvo::flash
