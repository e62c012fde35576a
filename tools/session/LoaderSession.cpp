/*
 * Turns the engine's posted notices into calls that block until an answer comes. PostNotice queues
 * each notice under a mutex, and Run arms a request and then takes the next notice from that
 * queue. Connect has to succeed before EraseProgramVerify, because it opens the bootloader and
 * starts the worker with this session as its target. Removal callbacks add paths under the same
 * mutex.
 */
#include "LoaderSession.h"

#include <cstdio>
#include <thread>

namespace brenvo {
namespace {

constexpr std::chrono::milliseconds SEARCH_PERIOD{300};
constexpr std::chrono::milliseconds PAUSE_AFTER_ENTER_BOOT{500};

std::string Format(const char* format, auto... values) {
    char line[128];
    // Text beyond 127 characters is cut off.
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

}  // namespace

CLoaderSession::CLoaderSession(CLoaderEngine& engine, Log log)
    : m_engine(engine), m_log(std::move(log)) {}

// The worker goes first, since it was given this session as its notice target and works on the
// open device. The engine is held by reference and must outlive the session.
CLoaderSession::~CLoaderSession() {
    m_engine.StopWorker();
    if (m_engine.IsDeviceOpen()) {
        m_engine.CloseDevice();
    }
}

void CLoaderSession::PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    Outcome outcome{message, static_cast<std::uint8_t>(wParam), {}};
    if (lParam != 0) {
        // Copied at once, as the window does before it issues the next request.
        const auto* data = reinterpret_cast<const std::uint8_t*>(lParam);
        // Ten bytes must be readable at lParam. The version reply uses them all: two version
        // bytes, then two four-byte words at 2 and 6. A zero lParam leaves the data empty.
        outcome.data.assign(data, data + 10);
    }
    std::lock_guard lock(m_mutex);
    m_outcomes.push_back(std::move(outcome));
    m_changed.notify_all();
}

std::optional<Outcome> CLoaderSession::WaitNotice(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // The predicate lets a notice queued before the call return at once and ignores spurious
    // wakeups.
    if (!m_changed.wait_for(lock, wait, [&] { return !m_outcomes.empty(); })) {
        return std::nullopt;
    }
    Outcome outcome = std::move(m_outcomes.front());
    m_outcomes.pop_front();
    return outcome;
}

std::vector<std::string> CLoaderSession::RemovedPaths() const {
    std::lock_guard lock(m_mutex);
    return m_removedPaths;
}

bool CLoaderSession::OpenDeviceRemoved() const {
    // Works on a copy of the list, so the mutex is not held while the engine is asked.
    for (const std::string& path : RemovedPaths()) {
        if (m_engine.IsOpenDevicePath(path.c_str())) {
            return true;
        }
    }
    return false;
}

std::optional<Outcome> CLoaderSession::Run(std::uint8_t code, std::uint16_t tries,
                                           std::uint16_t timeoutMs,
                                           std::chrono::milliseconds wait) {
    // A refused request returns at once. The caller gets the same empty result as after a wait
    // that ran out.
    if (!m_engine.SendCommand(code, tries, timeoutMs)) {
        return std::nullopt;
    }
    return WaitNotice(wait);
}

bool CLoaderSession::Connect(std::chrono::milliseconds timeout) {
    // Called on a thread of the platform: only note the path; it is compared with the opened
    // device's on the session's own thread, as the window does on its own.
    const auto onRemoval = [this](unsigned, const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_removedPaths.push_back(path);
    };
    m_log("Waiting for device @44.1KHz ...");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool searchAppMode = true;
    // The deadline is tested only between rounds, so a round begun in time can overrun it by its
    // pauses and the three-second version wait.
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_engine.IsDeviceOpen()) {
            m_engine.StopWorker();
            m_engine.CloseDevice();
        }
        // A device already in its bootloader is picked up by the second open in the same round.
        // After one application-mode hit this branch is skipped, so the enter-boot request is made
        // at most once per call.
        if (searchAppMode && m_engine.OpenDevice(DEVICE_VID, APP_MODE_PID, onRemoval)) {
            m_log("DEVICE FOUND!!! Enter bootloader now ...");
            m_log("Waiting BOOTLOADER ...");
            m_engine.StopWorker();
            m_engine.StartWorker(this);
            m_engine.SendCommand(CMD_ENTER_BOOT, 1, 500);
            searchAppMode = false;
            std::this_thread::sleep_for(PAUSE_AFTER_ENTER_BOOT);
        }
        if (m_engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, onRemoval)) {
            m_log("BOOTLOADER FOUND !!!");
            // Stopped before the queue is cleared, so that a late notice from the earlier request
            // cannot be taken for the version reply.
            m_engine.StopWorker();
            {
                std::lock_guard lock(m_mutex);
                m_outcomes.clear();  // what the application-mode request left behind
            }
            m_engine.StartWorker(this);
            const auto reply = Run(CMD_VERSION, 1, 500, std::chrono::seconds(3));
            if (reply && reply->message == WM_LOADER_REPLY && reply->code == CMD_VERSION) {
                const Bytes& d = reply->data;
                // Low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before its
                // shift, so a value of 0x80 or more does not run into the sign bit of an int.
                const auto word = [&](int at) {
                    return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                                      static_cast<std::uint32_t>(d[at + 3]) << 24);
                };
                m_log("BOOTLOADER connected");
                m_log(Format("Device serial number: %x-%x", word(2), word(6)));
                m_log(Format("Bootloader version: %d.%d", static_cast<std::int8_t>(d[0]),
                             static_cast<std::int8_t>(d[1])));
                return true;
            }
        }
        std::this_thread::sleep_for(SEARCH_PERIOD);
    }
    return false;
}

bool CLoaderSession::EraseProgramVerify() {
    const auto failed = [&](const std::optional<Outcome>& outcome) {
        if (!outcome) {
            m_log("Operation refused or unanswered");
        } else if (outcome->message == WM_LOADER_NO_RESPONSE) {
            m_log("No Response from the device. Operation failed");
        } else if (outcome->message == WM_LOADER_IMAGE_FAILED) {
            m_log("Firmware file reading failed. Operation failed");
        }
        return false;
    };
    // Each stage starts only after the one before it was answered, so a failed erase leaves
    // programming unattempted.
    auto outcome = Run(CMD_ERASE, 3, 5000);
    if (!outcome || outcome->message != WM_LOADER_REPLY) {
        return failed(outcome);
    }
    m_log("Flash Erased");
    // A single notice ends the whole programming stage, hence a wait of ten minutes beside a
    // request timeout of 500 ms.
    outcome = Run(CMD_PROGRAM, 3, 500, std::chrono::minutes(10));
    if (!outcome || outcome->message != WM_LOADER_REPLY) {
        return failed(outcome);
    }
    m_log("Programming completed");
    outcome = Run(CMD_VERIFY, 3, 5000);
    if (!outcome || outcome->message != WM_LOADER_REPLY) {
        return failed(outcome);
    }
    // A reply alone does not mean success; the CRC decides. It comes low byte first, so 34 12 is
    // 0x1234.
    const auto deviceCrc = static_cast<std::uint16_t>(outcome->data[0] | outcome->data[1] << 8);
    const bool match = deviceCrc == m_engine.GetExpectedCrc();
    m_log(match ? "Verification successfull" : "Verification failed");
    return match;
}

}  // namespace brenvo
