// The kernel's side of a simulated device, behind one file descriptor that speaks struct
// uhid_event: one event per write, one per read. On a running system the descriptor is /dev/uhid
// (one device per open); the tests hand the bridge one end of a socket pair and play the kernel on
// the other, so that the bridge is driven without a kernel that has uhid.
#pragma once

#include <linux/uhid.h>

#include <chrono>
#include <mutex>
#include <string>

namespace brenvo::sim::uhid {

inline constexpr const char* UHID_PATH = "/dev/uhid";

class CUhidChannel {
public:
    // Takes the descriptor over; it is closed with the channel.
    explicit CUhidChannel(int fd) : m_fd(fd) {}
    ~CUhidChannel();
    CUhidChannel(const CUhidChannel&) = delete;
    CUhidChannel& operator=(const CUhidChannel&) = delete;

    // Writes one event whole; any thread (writes are serialised, so that one event never lands
    // inside another). False when the other side refused it or is gone.
    bool Send(const uhid_event& event);

    // Waits at most `timeout` for one event. 1 when it came, 0 on time-out, -1 when the
    // descriptor failed or the other side closed it. One reader at a time.
    int Receive(uhid_event& event, std::chrono::milliseconds timeout);

private:
    const int m_fd;
    std::mutex m_sendMutex;
};

// What to tell the user when `path` could not be opened with `error` (an errno): one message
// naming the cause and the cure (load the module; run as root or grant access to the node).
std::string UhidOpenFailure(const std::string& path, int error);

// Opens `path` (normally /dev/uhid) for reading and writing. -1, with `failure` set as
// UhidOpenFailure says, when it cannot be opened.
int OpenUhid(const std::string& path, std::string& failure);

}  // namespace brenvo::sim::uhid
