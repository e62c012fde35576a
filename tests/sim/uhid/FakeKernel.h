// The kernel's side of /dev/uhid, played by a test over a socket pair: the bridge gets one end as
// its uhid descriptor; the test reads the events the bridge sends (one struct uhid_event per
// message, as /dev/uhid gives one per read) and sends it the kernel's.
#pragma once

#include <linux/uhid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "HidPlatform.h"
#include "UhidChannel.h"

namespace brenvo::sim::uhid::test {

using namespace std::chrono_literals;

// Generous: the machine may be busy; a test that passes never waits this long.
inline constexpr std::chrono::milliseconds EVENT_WAIT = 30s;

class FakeKernel {
public:
    FakeKernel() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        m_kernel = std::make_unique<CUhidChannel>(fds[0]);
        m_bridgeEnd = fds[1];
    }

    // The descriptor the bridge speaks on; its new owner closes it.
    int TakeBridgeEnd() {
        const int fd = m_bridgeEnd;
        m_bridgeEnd = -1;
        return fd;
    }
    ~FakeKernel() {
        if (m_bridgeEnd >= 0) {
            ::close(m_bridgeEnd);
        }
    }

    // The next event the bridge sent; none when it sent nothing within `timeout`.
    std::optional<uhid_event> Next(std::chrono::milliseconds timeout = EVENT_WAIT) {
        uhid_event event;
        if (m_kernel->Receive(event, timeout) != 1) {
            return std::nullopt;
        }
        return event;
    }

    // The next event of `type`, skipping input reports (which the device may send at any time).
    std::optional<uhid_event> NextOf(std::uint32_t type) {
        for (;;) {
            std::optional<uhid_event> event = Next();
            if (!event || event->type == type || event->type != UHID_INPUT2) {
                return event;
            }
        }
    }

    bool Send(const uhid_event& event) { return m_kernel->Send(event); }

    // An output report as hidraw hands it on: `data` as it is (hidapi's report id included when
    // it wrote one).
    bool Output(const Bytes& data) {
        uhid_event event;
        std::memset(&event, 0, sizeof(event));
        event.type = UHID_OUTPUT;
        event.u.output.rtype = UHID_OUTPUT_REPORT;
        event.u.output.size = static_cast<std::uint16_t>(data.size());
        std::memcpy(event.u.output.data, data.data(), data.size());
        return Send(event);
    }

private:
    std::unique_ptr<CUhidChannel> m_kernel;
    int m_bridgeEnd = -1;
};

inline std::string Text(const std::uint8_t* field) {
    return reinterpret_cast<const char*>(field);
}

}  // namespace brenvo::sim::uhid::test
