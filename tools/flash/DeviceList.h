// The device's HID interfaces present now, in either of its identities, and whether this user can
// open each: what `--list` prints, and what tells "no device" from "a device this user may not
// open" when a wait for the device runs out.
#pragma once

#include <string>
#include <vector>

#include "HidPlatform.h"

namespace brenvo::flash {

struct ListedInterface {
    std::string path;
    std::uint16_t productId = 0;
    bool bootloader = false;  // else application mode
    bool openable = false;
    std::string reason;  // the system's reason, when not openable
};

// Enumerates `platform` and tries to open every interface with the device's ids (and closes it
// again at once). Call on the user-interface thread, with no other opening under way.
std::vector<ListedInterface> ListInterfaces(hid::IHidPlatform& platform);

// "application  /dev/hidraw3  04d8:f343  openable" and the like.
std::string DescribeInterface(const ListedInterface& listed);

}  // namespace brenvo::flash
