/*
 * Carries uhid events over one descriptor that the channel owns from construction to destruction.
 * OpenUhid supplies that descriptor or a message for the user. Sending holds a mutex while
 * receiving takes none, so a reader waiting in poll does not hold up writers.
 */
#include "UhidChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvo::sim::uhid {

CUhidChannel::~CUhidChannel() {
    // A negative value, such as OpenUhid returns on failure, owns nothing to close.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CUhidChannel::Send(const uhid_event& event) {
    std::lock_guard lock(m_sendMutex);
    for (;;) {
        const ssize_t written = ::write(m_fd, &event, sizeof(event));
        if (written >= 0) {
            // A short write is a failure: sending the remainder would make it the start of another
            // event.
            return written == static_cast<ssize_t>(sizeof(event));
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int CUhidChannel::Receive(uhid_event& event, std::chrono::milliseconds timeout) {
    pollfd waiting{m_fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    // A signal ends the wait early and looks like a time-out, so 0 can come before the full time
    // has passed.
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return 0;
    }
    if (ready < 0) {
        return -1;
    }
    // A read may fill only part of the structure; the rest must be zero, not left from the
    // caller's previous event.
    std::memset(&event, 0, sizeof(event));
    for (;;) {
        const ssize_t got = ::read(m_fd, &event, sizeof(event));
        if (got > 0) {
            return 1;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return 0;
        }
        return -1;  // 0: the other side has gone
    }
}

std::string UhidOpenFailure(const std::string& path, int error) {
    const std::string cause = path + ": " + std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return cause +
                   ": the kernel offers no uhid; load its module with `sudo modprobe uhid` "
                   "and start again";
        case EACCES:
        case EPERM:
            return cause +
                   ": this user may not create devices; run as root (sudo) or give your "
                   "user access to " +
                   path +
                   " with a udev rule (KERNEL==\"uhid\", GROUP=\"<your group>\", MODE=\"0660\")";
        default:
            return cause;
    }
}

int OpenUhid(const std::string& path, std::string& failure) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        failure = UhidOpenFailure(path, errno);
    }
    return fd;
}

}  // namespace brenvo::sim::uhid
