// Where the hidapi platform learns that a HID interface went away. hidapi itself tells nothing of
// removals, so each operating system has its own watcher behind this class (on Linux the udev
// monitor, or a look at /dev where no udev daemon runs).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "HidapiPlatform.h"

namespace brenvo::hid {

class RemovalWatcher {
public:
    // Called on the watcher's thread with the path of an interface that went away, in the form
    // hidapi's enumeration gives it.
    using OnRemoved = std::function<void(const std::string& path)>;

    // Stops the thread; once this returns, OnRemoved is not called again.
    virtual ~RemovalWatcher() = default;

    // Starts watching; later calls do nothing. What is watched is set up before this returns, on
    // the caller's thread, so no removal after it is missed while the thread starts.
    virtual void Start() = 0;

    // Empty while watching (or before Start); otherwise why the watcher stopped for good.
    virtual std::string Failure() const = 0;
};

std::unique_ptr<RemovalWatcher> MakeRemovalWatcher(const HidapiOptions& options,
                                                   RemovalWatcher::OnRemoved onRemoved);

}  // namespace brenvo::hid
