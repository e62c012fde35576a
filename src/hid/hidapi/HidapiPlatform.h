// The production HID platform, on hidapi (hidraw backend on Linux; the same code builds where
// hidapi exists on Windows and macOS).
//
// Removal notices on Linux come from a libudev monitor of the hidraw subsystem and carry the
// device node (/dev/hidrawN), the same path that enumeration gives. Where no udev daemon runs
// (containers, CI: no /run/udev/control) a udev monitor would receive nothing, so the platform then
// looks at /dev instead, every 200 ms, and reports a hidraw node that disappeared or was replaced.
// Either runs on a thread of the platform, started with the first subscription. A removal reported
// for a node name that now belongs to a node opened since is dropped: it concerns the earlier
// device (see NodeIdentity.h).
//
// hidapi's state is the process's: it is initialised with the first platform object and torn down
// after the last one and the last device are gone.
//
// hidapi is not thread-safe per handle, so a device object is only ever used by one thread at a
// time (see IHidDevice); enumeration and opening happen on the user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "HidPlatform.h"

namespace brenvo::hid {

struct HidapiOptions {
    // Where the hidraw device nodes live, for the watcher that looks for removals.
    std::string deviceDirectory = "/dev";
    // Use the udev monitor where a udev daemon runs; false always looks at deviceDirectory.
    bool preferUdev = true;
};

std::shared_ptr<IHidPlatform> MakeHidapiPlatform(HidapiOptions options = {});

}  // namespace brenvo::hid
