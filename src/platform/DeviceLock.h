// One loader per device. Two loaders on one device interleave their requests, and each takes the
// other's replies as its own: a device half erased by one and "verified" by the other. Whoever
// opens a device first holds its lock until it lets the device go; anyone else is refused and
// told which process holds it.
//
// The lock belongs to the device itself, so that every loader meets it whoever runs it and from
// wherever (the desktop session, cron, ssh, sudo):
// - On Linux it is flock() on the device node: the lock sits on the node's inode, which every
//   user, session and path to the node shares. The holder is named from /proc/locks.
// - On Windows it is a named mutex in the Global\ namespace, named after the device's interface
//   path (the device instance), which every session sees. The holder's process id is noted in a
//   small named mapping beside it.
// Either is released by the system when its holder dies, however it ends. The lock is taken
// before the device is opened and kept by whatever keeps the open device, so a worker that still
// holds the device still holds its lock.
#pragma once

#include <memory>
#include <string>

namespace brenvo::platform {

class CDeviceLock {
public:
    struct Attempt {
        std::unique_ptr<CDeviceLock> lock;  // null: not taken
        bool held = false;                  // another loader holds it
        long holderPid = 0;                 // that loader's process (0: not known)
        std::string holderName;             // its program ("brenvo-flash"; empty: not known)
        std::string refusal;                // why it was not taken, as a sentence's end
    };

    // Takes the lock of the device at `device` (its node's path on Linux, its interface path on
    // Windows) without waiting. A device that this user may not open at all is refused in the
    // system's words ("Permission denied"), as opening it would be.
    static Attempt Acquire(const std::string& device);

    // Releases the lock.
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

private:
    struct Hold;  // what the system keeps the lock by; each system's own
    explicit CDeviceLock(std::unique_ptr<Hold> hold);

    std::unique_ptr<Hold> m_hold;
};

// The refusal for a device another loader holds: "another loader is using it (process 4711,
// brenvo-flash)", with as much of the holder as is known.
std::string HeldRefusal(long holderPid, const std::string& holderName);

// The refusal for a device whose system lock is held: as HeldRefusal, but a holder that is this
// process is said to be so (a worker abandoned with the device still open keeps its lock), where
// "another loader" would send the user looking for a program that is not there.
std::string SystemHeldRefusal(long holderPid, const std::string& holderName);

// This process's id, as a refusal names a holder: for locks a process keeps of its own (the
// simulated device's).
long ThisProcessId();

// The name of the Windows lock object of the device at interface path `device`: the same for
// every spelling of the path (letter case, the \\?\ prefix) and free of backslashes, which
// separate the object namespace's levels. A path too long for an object name keeps its start, and
// the whole path is told apart by a hash after it.
std::string DeviceLockObjectName(const std::string& device);

}  // namespace brenvo::platform
