#include "UhidBridge.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "FlashFile.h"
#include "Protocol.h"
#include "UhidEvents.h"

namespace brenvo::sim::uhid {
namespace {

using namespace std::chrono_literals;

// How long each thread waits for its side before it looks at the stop flag again; and how often
// an absent device is looked for (re-enumeration takes hundreds of milliseconds).
constexpr std::chrono::milliseconds POLL_INTERVAL = 50ms;
constexpr std::chrono::milliseconds PRESENCE_INTERVAL = 10ms;
// How often an input report waiting for a write in progress looks again.
constexpr std::chrono::milliseconds WRITE_CHECK_INTERVAL = 1ms;

std::string DeviceId(std::uint16_t vendorId, std::uint16_t productId) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04x:%04x", vendorId, productId);
    return text;
}

}  // namespace

std::shared_ptr<CUhidBridge> CUhidBridge::Start(std::shared_ptr<CSimDevice> device,
                                                std::unique_ptr<CUhidChannel> channel,
                                                BridgeConfig config) {
    std::shared_ptr<CUhidBridge> bridge(
        new CUhidBridge(std::move(device), std::move(channel), std::move(config)));
    bridge->m_follower = std::thread([raw = bridge.get()] { raw->FollowDevice(); });
    // The events thread keeps the bridge alive: Stop may have to leave it behind in a write that
    // never returns.
    bridge->m_events = std::thread([self = bridge] { self->TakeEvents(); });
    return bridge;
}

CUhidBridge::CUhidBridge(std::shared_ptr<CSimDevice> device, std::unique_ptr<CUhidChannel> channel,
                         BridgeConfig config)
    : m_device(std::move(device)), m_channel(std::move(channel)), m_config(std::move(config)) {}

CUhidBridge::~CUhidBridge() {
    // Reached only once the events thread is done with the bridge (see Start): after Stop, or
    // from that thread's own end after Stop left it behind.
    if (m_follower.joinable()) {
        m_stop = true;
        m_follower.join();
    }
    if (m_events.joinable()) {
        m_events.detach();
    }
}

void CUhidBridge::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    if (m_follower.joinable()) {
        m_follower.join();  // it destroys the uhid device on its way out
    }
    bool writing = false;
    {
        std::lock_guard lock(m_mutex);
        writing = m_writing;
    }
    if (m_events.joinable()) {
        if (writing) {
            m_events.detach();
        } else {
            m_events.join();
        }
    }
}

std::string CUhidBridge::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void CUhidBridge::Fail(const std::string& why) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure.empty()) {
            m_failure = why;
        }
    }
    Log(why);
}

void CUhidBridge::Log(const std::string& line) const {
    if (m_config.log) {
        m_config.log(line);
    }
}

void CUhidBridge::TakeEvents() {
    uhid_event event;
    while (!m_stop) {
        const int got = m_channel->Receive(event, POLL_INTERVAL);
        if (got < 0) {
            if (!m_stop) {
                Fail("the kernel's side of the device failed or closed");
            }
            return;
        }
        if (got == 0) {
            continue;
        }
        bool sent = true;
        switch (event.type) {
            case UHID_OUTPUT:
                if (event.u.output.rtype == UHID_OUTPUT_REPORT) {
                    Write(event.u.output);
                }
                break;
            case UHID_GET_REPORT:
                sent = m_channel->Send(GetReportRefusal(event.u.get_report.id));
                break;
            case UHID_SET_REPORT:
                sent = m_channel->Send(SetReportRefusal(event.u.set_report.id));
                break;
            default:
                break;  // start, stop, open, close: the device needs nothing of them
        }
        if (!sent) {
            Fail("the kernel took no answer to a report request");
        }
    }
}

void CUhidBridge::Write(const uhid_output_req& output) {
    const auto report = OutputReport(output);
    std::shared_ptr<hid::IHidDevice> open;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || !m_open) {
            return;  // the appearance the kernel wrote to is gone
        }
        open = m_open;
        m_writing = true;
    }
    {
        // Held until the flash file is written, so that the request's reply, which the device may
        // make readable before WriteReport returns, reaches the kernel only after the file.
        std::lock_guard writing(m_writeMutex);
        open->WriteReport(report.data());
        SaveFlashAfterRequests();
    }
    std::lock_guard lock(m_mutex);
    m_writing = false;
}

void CUhidBridge::AwaitWrite() {
    for (;;) {
        std::unique_lock writing(m_writeMutex, std::try_to_lock);
        // A write the device holds (a block-writes fault) has not been taken yet: what can be
        // read now answers an earlier request, whose file is written.
        if (writing.owns_lock() || m_device->BlockedWrites() > 0 || m_stop) {
            return;
        }
        std::this_thread::sleep_for(WRITE_CHECK_INTERVAL);
    }
}

void CUhidBridge::SaveFlashAfterRequests() {
    // Only this thread writes to the device, so no request comes between the look and the clear;
    // the clear keeps the device's history from growing over a long run.
    const std::vector<Bytes> requests = m_device->Requests();
    if (requests.empty()) {
        return;
    }
    m_device->ClearHistory();
    const bool flashChanged = std::any_of(requests.begin(), requests.end(), [](const Bytes& r) {
        return !r.empty() && (r[0] == CMD_ERASE || r[0] == CMD_PROGRAM);
    });
    if (!flashChanged || m_config.flashFile.empty()) {
        return;
    }
    std::string error;
    if (!WriteFlashFile(m_config.flashFile, m_device->Flash(), error)) {
        Fail(error);
    }
}

void CUhidBridge::FollowDevice() {
    std::shared_ptr<hid::IHidDevice> open;
    std::array<std::uint8_t, hid::REPORT_DATA_SIZE> data{};
    while (!m_stop) {
        if (!open) {
            const std::vector<hid::HidInterfaceInfo> present = m_device->Enumerate();
            if (!present.empty()) {
                open = m_device->Open(present.front().path, nullptr);
            }
            if (!open) {
                std::this_thread::sleep_for(PRESENCE_INTERVAL);
                continue;
            }
            const hid::HidInterfaceInfo& info = present.front();
            // Open for writes before the kernel hears of it: a host may write the moment the
            // device exists, and a write that found no device would be lost.
            {
                std::lock_guard lock(m_mutex);
                m_open = open;
            }
            if (!m_channel->Send(CreateEvent({info.vendorId, info.productId, info.product,
                                              m_config.phys, m_config.serial}))) {
                Fail("the kernel refused to create the device");
                break;
            }
            m_created = true;
            Log("created " + DeviceId(info.vendorId, info.productId) +
                (info.productId == BOOTLOADER_PID ? " (bootloader)" : " (application)") +
                ", serial " + m_config.serial);
            continue;
        }
        data.fill(0);
        const int got = open->ReadReport(data.data(), POLL_INTERVAL);
        if (got > 0) {
            AwaitWrite();
        }
        if (got > 0 && !m_channel->Send(InputEvent(data.data()))) {
            Fail("the kernel refused an input report");
            break;
        }
        if (got < 0) {
            // The device left: the kernel sees it unplugged.
            {
                std::lock_guard lock(m_mutex);
                m_open.reset();
            }
            open.reset();
            m_created = false;
            if (!m_channel->Send(DestroyEvent())) {
                Fail("the kernel refused to destroy the device");
                break;
            }
            Log("destroyed, serial " + m_config.serial);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_open.reset();
    }
    if (m_created) {
        m_created = false;
        m_channel->Send(DestroyEvent());
        Log("destroyed, serial " + m_config.serial);
    }
}

}  // namespace brenvo::sim::uhid
