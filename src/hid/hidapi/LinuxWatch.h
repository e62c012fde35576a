// What the two Linux removal watches share: how they wait, and how they are run.
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "RemovalWatcher.h"

namespace brenvo::hid {

// One way of noticing removals. Set up on the thread that starts watching; Run then goes on on the
// watcher's thread.
class LinuxWatch {
public:
    virtual ~LinuxWatch() = default;
    // Reports removals until `stopEvent` (an eventfd) becomes readable. Returns why it ended
    // otherwise: empty when stopped, the failure when it could not go on.
    virtual std::string Run(int stopEvent, const RemovalWatcher::OnRemoved& onRemoved) = 0;
};

// The udev monitor of the hidraw subsystem; null when it cannot be set up.
std::unique_ptr<LinuxWatch> MakeUdevWatch();

// Looks at `directory` every `interval` and reports each hidraw node that is gone or is another
// node under the same name. Takes the nodes present now as its starting point; null with `failure`
// set when the directory cannot be listed.
std::unique_ptr<LinuxWatch> MakeDeviceDirectoryWatch(const std::string& directory,
                                                     std::chrono::milliseconds interval,
                                                     std::string& failure);

// poll() that goes on waiting when a signal interrupts it (EINTR), for what is left of `timeout`
// (negative: no limit). Returns what poll() returns; -1 only on a real error, with errno set.
int PollThroughSignals(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout);

// "what: the system's text for errno".
std::string ErrnoText(const std::string& what);

}  // namespace brenvo::hid
