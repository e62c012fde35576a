// The matching HID interfaces and whether each can be opened, for listing them to the operator
// (the command line's --list): "no device", "a device we may not open" and "a device ready" look
// different there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HidPlatform.h"

namespace brenvo::hid {

struct InterfaceAccess {
    HidInterfaceInfo info;
    bool openable = false;
    std::string failure;  // the platform's reason when not openable (who holds it, when in use)
    bool inUse = false;   // not openable because a loader holds it (this process's link too)
};

// Every present interface with `vendorId` and one of `productIds`, in enumeration order, each
// opened and closed again at once to learn whether it can be. User-interface thread. Opening takes
// the device's lock for that moment: a device another loader holds (this process's link too) is
// listed as not openable, with the holder named.
std::vector<InterfaceAccess> ListInterfaces(IHidPlatform& platform, std::uint16_t vendorId,
                                            const std::vector<std::uint16_t>& productIds);

}  // namespace brenvo::hid
