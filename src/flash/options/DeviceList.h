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
    std::string port;  // the USB port; empty when the platform cannot tell
    std::uint16_t productId = 0;
    bool bootloader = false;  // else application mode
    bool openable = false;
    std::string reason;  // the system's reason, when not openable
    bool inUse = false;  // not openable because a loader holds it (the reason names it)
    // The device's own product and serial-number strings; empty when it has none or the system
    // does not tell them.
    std::string product;
    std::string serialNumber;
};

// Enumerates `platform` and tries to open every interface with the device's ids (and closes it
// again at once). Call on the user-interface thread, with no other opening under way.
std::vector<ListedInterface> ListInterfaces(hid::IHidPlatform& platform);

// "application  1-2.3  /dev/hidraw3  04d8:f343  product "Brenvo USB Audio"  serial "0A17"
// openable" and the like: the port "-" when not known, the strings only when known (the device's
// words, with control characters spelled out).
std::string DescribeInterface(const ListedInterface& listed);

// The devices present now, one for each port (a device is on one port, whichever its mode), in
// enumeration order. An interface whose port is not known counts as a device of its own, named
// by its path.
struct PresentDevice {
    std::string port;  // empty: not known
    std::string path;
    bool bootloader = false;
    // How the device is named to the operator: its port, else its path.
    std::string Name() const { return port.empty() ? path : port; }
};
std::vector<PresentDevice> PresentDevices(hid::IHidPlatform& platform);
// "sim-1, sim-2".
std::string DeviceNames(const std::vector<PresentDevice>& devices);

}  // namespace brenvo::flash
