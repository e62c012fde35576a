// The production HID platform, on hidapi (hidraw backend on Linux; the same code builds where
// hidapi exists on Windows and macOS).
//
// Removal notices on Linux come from a libudev monitor of the hidraw subsystem and carry the
// device node (/dev/hidrawN), the same path that enumeration gives. Where no udev daemon runs
// (containers, CI: no /run/udev/control) a udev monitor would receive nothing, so the platform then
// watches /dev instead, every POLL_INTERVAL, and reports a hidraw node that disappeared. Both run
// on a thread of the platform, started with the first subscription.
//
// hidapi is not thread-safe per handle, so a device object is only ever used by one thread at a
// time (see IHidDevice); enumeration and opening happen on the user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "HidPlatform.h"

namespace brenvo::hid {

struct HidapiOptions {
    // Where the hidraw device nodes live, for the watcher that polls for removals.
    std::string deviceDirectory = "/dev";
    // Use the udev monitor where a udev daemon runs; false always polls deviceDirectory.
    bool preferUdev = true;
};

std::shared_ptr<IHidPlatform> MakeHidapiPlatform(HidapiOptions options = {});

}  // namespace brenvo::hid
