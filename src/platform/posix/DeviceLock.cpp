// The lock is flock() on a descriptor of the device node of its own: opened read-only and
// non-blocking, which asks nothing of the device, and before the device is opened for its I/O.
// flock belongs to the open file, not the process: a second open in this very process is refused
// as another process would be, and the system lets go when the descriptor's last holder ends.
#include "DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace brenvo::platform {
namespace {

constexpr const char* LOCKS_TABLE = "/proc/locks";

struct Holder {
    long pid = 0;
    std::string name;
};

// The process that holds the flock of the file `held` is open on, as /proc/locks lists it:
//   "3: FLOCK  ADVISORY  WRITE 4711 fe:00:1234567 0 EOF"
// (major and minor of the file system in hex, then the inode); a waiter's line has "->" after
// the number and is passed over. The pid is the one that took the lock, seen from this process's
// pid namespace (0 when that process is not visible from here).
Holder HolderOf(const struct stat& held) {
    Holder holder;
    std::ifstream table(LOCKS_TABLE);
    for (std::string line; std::getline(table, line);) {
        char kind[16] = {};
        char waiting[4] = {};
        long pid = 0;
        unsigned fsMajor = 0;
        unsigned fsMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: %2s", waiting) == 1 &&
            std::strcmp(waiting, "->") == 0) {
            continue;
        }
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &fsMajor,
                        &fsMinor, &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0) {
            continue;
        }
        if (fsMajor == major(held.st_dev) && fsMinor == minor(held.st_dev) &&
            inode == held.st_ino) {
            holder.pid = pid;
            break;
        }
    }
    if (holder.pid > 0) {
        // The program's name as the kernel keeps it (at most 15 characters).
        std::ifstream comm("/proc/" + std::to_string(holder.pid) + "/comm");
        std::getline(comm, holder.name);
    }
    return holder;
}

}  // namespace

struct CDeviceLock::Hold {
    explicit Hold(int descriptor) : fd(descriptor) {}
    ~Hold() { ::close(fd); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const int fd;
};

long ThisProcessId() {
    return static_cast<long>(::getpid());
}

CDeviceLock::CDeviceLock(std::unique_ptr<Hold> hold) : m_hold(std::move(hold)) {}

CDeviceLock::~CDeviceLock() = default;

CDeviceLock::Attempt CDeviceLock::Acquire(const std::string& device) {
    Attempt attempt;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // As opening the device would be: a node this user may not open, or one gone already.
        attempt.refusal = std::strerror(errno);
        return attempt;
    }
    auto hold = std::make_unique<Hold>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        attempt.lock.reset(new CDeviceLock(std::move(hold)));
        return attempt;
    }
    if (errno != EWOULDBLOCK) {
        attempt.refusal = std::string("its lock cannot be taken: ") + std::strerror(errno);
        return attempt;
    }
    attempt.held = true;
    struct stat node {};
    if (::fstat(fd, &node) == 0) {
        Holder holder = HolderOf(node);
        attempt.holderPid = holder.pid;
        attempt.holderName = std::move(holder.name);
    }
    attempt.refusal = SystemHeldRefusal(attempt.holderPid, attempt.holderName);
    return attempt;
}

}  // namespace brenvo::platform
