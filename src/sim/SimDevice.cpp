/*
 * Simulates the device behind the HID seam without a thread of its own: RefreshLocked brings flash
 * and mode up to the present when a caller needs them. Reports written through a Handle reach
 * WriteTo, where the frame reader joins them into a request; HandleRequestLocked acts on it and
 * AnswerLocked queues timed input reports for ReadFrom. One mutex guards this state, and the
 * methods ending in Locked expect it held. Removal notices are gathered under the lock and
 * delivered after it is released.
 */
#include "SimDevice.h"

#include "DeviceLock.h"
#include "LittleEndian.h"

#include <algorithm>
#include <thread>

namespace brenvo::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t REPORT_DATA = hid::REPORT_DATA_SIZE;
constexpr std::uint8_t GARBAGE[] = {0x55, 0xAA, 0x7E, 0x00, 0x42, 0x20};

bool Has(const std::vector<SimFault>& faults, FaultKind kind) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const SimFault& f) { return f.kind == kind; });
}

void AppendLe32(Bytes& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    WriteLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

class CSimDevice::Handle final : public hid::IHidDevice {
public:
    Handle(std::shared_ptr<CSimDevice> device, std::uint64_t generation)
        : m_device(std::move(device)), m_generation(generation) {}
    ~Handle() override {
        std::lock_guard lock(m_device->m_mutex);
        // A later appearance may already be held by another handle: one of generation 1, destroyed
        // after generation 3 was opened, has to leave that hold in place.
        if (m_device->m_heldGeneration == m_generation) {
            m_device->m_heldGeneration = 0;
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        return m_device->ReadFrom(m_generation, data, timeout);
    }
    bool WriteReport(const std::uint8_t* report) override {
        return m_device->WriteTo(m_generation, report);
    }

private:
    std::shared_ptr<CSimDevice> m_device;
    std::uint64_t m_generation;
};

std::shared_ptr<CSimDevice> CSimDevice::Create(SimConfig config,
                                               std::shared_ptr<SimNodeNumbers> numbers) {
    if (!numbers) {
        numbers = std::make_shared<SimNodeNumbers>();
    }
    // The constructor is private, which rules out make_shared here. Shared ownership is required
    // because Open calls shared_from_this.
    return std::shared_ptr<CSimDevice>(new CSimDevice(std::move(config), std::move(numbers)));
}

// With appearsAtHandOver the device starts ABSENT and m_returningAs is ABSENT too, so it stays
// away until PlugIn. A node number is drawn even then, and PlugIn draws another: with its own
// counter such a device first shows as /sim/hidraw2.
CSimDevice::CSimDevice(SimConfig config, std::shared_ptr<SimNodeNumbers> numbers)
    : m_config(std::move(config)),
      m_numbers(std::move(numbers)),
      m_mode(m_config.appearsAtHandOver   ? SimMode::ABSENT
             : m_config.startInBootloader ? SimMode::BOOTLOADER
                                          : SimMode::APPLICATION),
      m_node(m_numbers->Take()),
      m_flash(m_config),
      m_faults(m_config.faults),
      m_faultMatches(m_faults.size(), 0) {
    if (!m_config.preloadRecords.empty()) {
        m_preloadAccepted = m_flash.Preload(m_config.preloadRecords);
    }
}

CSimDevice::~CSimDevice() = default;

std::string CSimDevice::PathLocked() const {
    return m_mode == SimMode::ABSENT ? std::string() : "/sim/hidraw" + std::to_string(m_node);
}

void CSimDevice::RefreshLocked(SteadyClock::time_point now) {
    // The chunks whose programming time is over reach flash, in the order they came.
    while (!m_pendingWrites.empty() && m_pendingWrites.front().due <= now) {
        m_flash.Program(m_pendingWrites.front().records);
        m_pendingWrites.erase(m_pendingWrites.begin());
    }
    // A due return is a new appearance: generation and node number both change, so neither an old
    // handle nor an old path reaches it.
    if (m_mode == SimMode::ABSENT && m_returningAs != SimMode::ABSENT && now >= m_returnAt) {
        m_mode = m_returningAs;
        m_returningAs = SimMode::ABSENT;
        ++m_generation;
        m_node = m_numbers->Take();
    }
}

std::vector<hid::HidInterfaceInfo> CSimDevice::Enumerate() {
    std::lock_guard lock(m_mutex);
    RefreshLocked(SteadyClock::now());
    if (m_mode == SimMode::ABSENT) {
        return {};
    }
    const std::uint16_t pid = m_mode == SimMode::BOOTLOADER ? BOOTLOADER_PID : APP_MODE_PID;
    // The product and serial-number strings the configuration gives (none by default).
    return {{PathLocked(), DEVICE_VID, pid, m_config.port, m_config.product,
             m_config.serialNumber}};
}

std::shared_ptr<hid::IHidDevice> CSimDevice::Open(const std::string& path,
                                                  hid::HidOpenFailure* failure) {
    std::lock_guard lock(m_mutex);
    RefreshLocked(SteadyClock::now());
    hid::HidOpenFailure refusal;
    if (m_mode == SimMode::ABSENT || path != PathLocked()) {
        refusal.reason = "No such file or directory";
    } else if (m_heldGeneration == m_generation) {
        // The lock comes before the device's own answer, as a real node's lock comes before the
        // node is opened.
        refusal = {platform::HeldRefusal(platform::ThisProcessId(), {}), true};
    } else if (!m_config.openFailure.empty()) {
        refusal.reason = m_config.openFailure;
    } else {
        m_heldGeneration = m_generation;
        return std::make_shared<Handle>(shared_from_this(), m_generation);
    }
    if (failure != nullptr) {
        *failure = std::move(refusal);
    }
    return nullptr;
}

std::uint64_t CSimDevice::Subscribe(hid::RemovalReceiver receiver) {
    return m_subscribers.Add(std::move(receiver));
}

void CSimDevice::Unsubscribe(std::uint64_t token) {
    m_subscribers.Remove(token);
}

// Must run without m_mutex: a receiver may call back into the device, for instance to enumerate,
// and the mutex is not recursive.
void CSimDevice::Deliver(const Notices& notices) {
    for (const std::string& path : notices) {
        m_subscribers.Deliver(hid::DEVICE_REMOVE_COMPLETE, path);
    }
}

// Returns -1 when the handle's appearance is over, 0 on timeout and the report size on success. A
// due report is looked for before the deadline is checked, so a zero timeout still collects one
// that is ready.
int CSimDevice::ReadFrom(std::uint64_t generation, std::uint8_t* data,
                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        const auto now = SteadyClock::now();
        RefreshLocked(now);
        if (generation != m_generation || m_mode == SimMode::ABSENT) {
            return -1;  // this appearance of the device is gone
        }
        if (!m_input.empty() && m_input.front().due <= now) {
            std::copy(m_input.front().data.begin(), m_input.front().data.end(), data);
            m_trace.push_back({TraceEntry::FROM_DEVICE, now, std::move(m_input.front().data)});
            m_input.pop_front();
            // Counts the reports read of the latest reply. With reportsOut 2 the first read makes
            // the count 1; the second makes it 2, stamps replyRead and ends the tracking.
            if (m_replyTiming < m_timings.size() &&
                ++m_replyReportsRead == m_timings[m_replyTiming].reportsOut) {
                m_timings[m_replyTiming].replyRead = now;
                m_replyTiming = SIZE_MAX;
            }
            return static_cast<int>(REPORT_DATA);
        }
        if (now >= deadline) {
            return 0;
        }
        auto wake = deadline;
        if (!m_input.empty()) {
            wake = std::min(wake, m_input.front().due);
        }
        m_changed.wait_until(lock, wake);
    }
}

// The first byte of the report is skipped and the REPORT_DATA bytes after it are used. False means
// the handle's appearance is gone; a request that makes the device leave still returns true.
bool CSimDevice::WriteTo(std::uint64_t generation, const std::uint8_t* report) {
    const auto started = SteadyClock::now();
    // The report is on the wire for its interval before the device has it.
    if (m_config.timing.reportInterval.count() > 0) {
        std::this_thread::sleep_for(m_config.timing.reportInterval);
    }
    Notices notices;
    {
        std::unique_lock lock(m_mutex);
        ++m_blockedWrites;
        m_changed.wait(lock, [&] { return !m_writesBlocked; });
        --m_blockedWrites;
        auto now = SteadyClock::now();
        RefreshLocked(now);
        if (generation != m_generation || m_mode == SimMode::ABSENT) {
            return false;
        }
        m_trace.push_back(
            {TraceEntry::TO_DEVICE, now, Bytes(report + 1, report + 1 + REPORT_DATA)});
        if (m_reportsIn++ == 0) {
            m_receiveStart = started;
        }
        // Take yields a payload only when a report completes a request, so faults are matched once
        // however many reports carried it.
        if (std::optional<Bytes> request = m_reader.Take(report + 1, REPORT_DATA)) {
            const std::vector<SimFault> faults = MatchFaultsLocked((*request)[0]);
            if (Has(faults, FaultKind::BLOCK_WRITES)) {
                HoldWriteLocked(lock, faults);
                // The hold released the lock, so time and appearance have to be checked anew
                // before the request is acted on.
                now = SteadyClock::now();
                RefreshLocked(now);
                if (generation != m_generation || m_mode == SimMode::ABSENT) {
                    return false;  // unplugged meanwhile
                }
            }
            RequestTiming timing;
            timing.command = (*request)[0];
            timing.reportsIn = m_reportsIn;
            timing.receiveStart = m_receiveStart;
            timing.received = now;
            // Pushed before the request is handled, because AnswerLocked fills in the last entry
            // of m_timings.
            m_timings.push_back(timing);
            m_reportsIn = 0;
            HandleRequestLocked(*request, faults, now, notices);
        }
        m_changed.notify_all();
    }
    Deliver(notices);
    return true;
}

// A fault is counted whenever its command fits, but returned only at its chosen occurrence, or
// each time when that is 0. With occurrence 2 the first match does nothing, the second fires and
// the third doesn't. The result holds copies, so SetFaults may replace m_faults while a write is
// held.
std::vector<SimFault> CSimDevice::MatchFaultsLocked(std::uint8_t command) {
    std::vector<SimFault> faults;
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        const SimFault& fault = m_faults[i];
        if (fault.command == 0 || fault.command == command) {
            ++m_faultMatches[i];
            if (fault.occurrence == 0 || m_faultMatches[i] == fault.occurrence) {
                faults.push_back(fault);
            }
        }
    }
    return faults;
}

void CSimDevice::HoldWriteLocked(std::unique_lock<std::mutex>& lock,
                                 const std::vector<SimFault>& faults) {
    // The longest delay wins, so 200 ms and 500 ms hold for 500, while a zero delay outranks them
    // all. The max() value marks forever and must not be added to a time point, which would
    // overflow.
    milliseconds hold{0};
    for (const SimFault& fault : faults) {
        if (fault.kind == FaultKind::BLOCK_WRITES) {
            if (fault.delay.count() == 0) {
                hold = milliseconds::max();
                break;
            }
            hold = std::max(hold, fault.delay);
        }
    }
    ++m_blockedWrites;
    if (hold == milliseconds::max()) {
        // A device that never takes the report again: the write stays here for the rest of the
        // process, and with it the thread that made it.
        m_changed.wait(lock, [] { return false; });
    } else {
        const auto until = SteadyClock::now() + hold;
        m_changed.wait_until(lock, until, [&] { return SteadyClock::now() >= until; });
    }
    --m_blockedWrites;
}

void CSimDevice::HandleRequestLocked(const Bytes& request, const std::vector<SimFault>& faults,
                                     SteadyClock::time_point now, Notices& notices) {
    m_requests.push_back(request);
    const std::uint8_t code = request[0];
    if (Has(faults, FaultKind::UNPLUG)) {
        LeaveLocked(SimMode::ABSENT, notices);
        return;
    }
    const SimMode cameBackAs =
        Has(faults, FaultKind::STAY_AWAY) ? SimMode::ABSENT : SimMode::APPLICATION;
    if (m_mode == SimMode::APPLICATION) {
        if (code == CMD_ENTER_BOOT && request.size() >= 5 &&
            ReadLe32(request.data() + 1) == m_config.enterBootGuard) {
            m_sentToBootloader = true;
            LeaveLocked(cameBackAs == SimMode::ABSENT ? SimMode::ABSENT : SimMode::BOOTLOADER,
                        notices);
        }
        return;  // the application knows no other command
    }
    switch (code) {
        case CMD_VERSION: {
            Bytes reply{CMD_VERSION, m_config.versionMajor, m_config.versionMinor};
            AppendLe32(reply, m_config.serialWord1);
            AppendLe32(reply, m_config.serialWord2);
            AnswerLocked(code, reply, {}, faults, now);
            break;
        }
        case CMD_ERASE:
            // Flash is erased at once; only the answer waits for eraseTime. A NO_REPLY fault
            // therefore still leaves the flash erased.
            m_flash.EraseApplication();
            AnswerLocked(code, {CMD_ERASE}, m_config.timing.eraseTime, faults, now);
            break;
        case CMD_PROGRAM: {
            const Bytes records(request.begin() + 1, request.end());
            // Multiplies before dividing so that part of a KiB still counts: 1536 bytes of records
            // take one and a half times programTimePerKiB.
            const auto work =
                m_config.timing.programTimePerKiB * static_cast<long>(records.size()) / 1024;
            if (m_config.writeAfterProgramTime) {
                // Checked now, written when the programming time is over.
                DeviceFlash trial = m_flash;
                if (trial.Program(records)) {
                    // The trial copy only tells whether the records are acceptable. Write and
                    // reply both count from now + work, and ReadFrom refreshes before it looks at
                    // the queue, so the host can't read the answer ahead of the write.
                    m_pendingWrites.push_back({now + work, records});
                    AnswerLocked(code, {CMD_PROGRAM}, work, faults, now);
                }
            } else if (m_flash.Program(records)) {
                AnswerLocked(code, {CMD_PROGRAM}, work, faults, now);
            }
            break;
        }
        case CMD_VERIFY: {
            std::uint16_t crc = 0;
            if (request.size() >= 11 &&
                m_flash.Crc(ReadLe32(request.data() + 1), ReadLe32(request.data() + 5), crc)) {
                AnswerLocked(code,
                             {CMD_VERIFY, static_cast<std::uint8_t>(crc & 0xFF),
                              static_cast<std::uint8_t>(crc >> 8)},
                             {}, faults, now);
            }
            break;
        }
        case CMD_RUN_APP:
            LeaveLocked(cameBackAs, notices);
            break;
        default:
            break;  // unknown requests are ignored
    }
}

// Lets the faults alter the reply, frames it, and queues it as timed reports. NO_REPLY returns
// before anything is queued, so reportsOut stays 0; several LATE_REPLY delays add up.
void CSimDevice::AnswerLocked(std::uint8_t request, Bytes reply, std::chrono::microseconds work,
                              const std::vector<SimFault>& faults, SteadyClock::time_point now) {
    auto due = now + work;
    Bytes stream;
    for (const SimFault& fault : faults) {
        switch (fault.kind) {
            case FaultKind::NO_REPLY:
                return;
            case FaultKind::WRONG_COMMAND:
                reply[0] = static_cast<std::uint8_t>(request + 0x20);
                break;
            case FaultKind::LATE_REPLY:
                due += fault.delay;
                break;
            case FaultKind::GARBAGE_BEFORE:
                stream.assign(std::begin(GARBAGE), std::end(GARBAGE));
                break;
            default:
                break;
        }
    }
    const Bytes frame = FrameReply(reply, Has(faults, FaultKind::BAD_CRC) ? 0x5A5A : 0);
    RequestTiming& timing = m_timings.back();
    timing.work = work;
    if (Has(faults, FaultKind::SPLIT_AT_DLE)) {
        // Filler ahead of the frame puts its first DLE at the last byte of a report.
        const auto dle = std::find(frame.begin(), frame.end(), DLE);
        if (dle != frame.end()) {
            // Where the DLE would stand without filler. With 64 data bytes, six garbage bytes and
            // a DLE at frame offset 2 give 8; the filler is (127 - 8) % 64 = 55, which moves the
            // DLE to 63. An offset of 63 gets none.
            const std::size_t at = stream.size() + static_cast<std::size_t>(dle - frame.begin());
            stream.insert(stream.end(),
                          (REPORT_DATA - 1 + REPORT_DATA - at % REPORT_DATA) % REPORT_DATA, 0x00);
        }
    }
    stream.insert(stream.end(), frame.begin(), frame.end());
    // At 64 data bytes a stream of 70 makes two reports, the second holding 6 bytes and 58 zeros.
    // Each falls due one reportInterval after the one before.
    for (std::size_t at = 0; at < stream.size(); at += REPORT_DATA) {
        Bytes report(stream.begin() + static_cast<long>(at),
                     stream.begin() + static_cast<long>(std::min(stream.size(), at + REPORT_DATA)));
        report.resize(REPORT_DATA, 0x00);
        due += m_config.timing.reportInterval;
        m_input.push_back({due, std::move(report)});
        ++timing.reportsOut;
    }
    timing.replyDone = due;
    m_replyTiming = m_timings.size() - 1;
    m_replyReportsRead = 0;
}

// PathLocked has to come first, since it returns an empty string once the mode is ABSENT. The new
// generation invalidates open handles, and the input queue, frame reader and report count are
// reset so that no half-sent message carries over. The caller delivers the notices after
// unlocking.
void CSimDevice::LeaveLocked(SimMode comeBackAs, Notices& notices) {
    notices.push_back(PathLocked());
    m_mode = SimMode::ABSENT;
    ++m_generation;
    m_input.clear();
    m_replyTiming = SIZE_MAX;
    m_reportsIn = 0;
    m_reader = DeviceFrameReader();
    m_returningAs = comeBackAs;
    m_returnAt = SteadyClock::now() + m_config.timing.reenumerationDelay;
    m_changed.notify_all();
}

SimMode CSimDevice::Mode() {
    std::lock_guard lock(m_mutex);
    RefreshLocked(SteadyClock::now());
    return m_mode;
}

std::string CSimDevice::Path() {
    std::lock_guard lock(m_mutex);
    RefreshLocked(SteadyClock::now());
    return PathLocked();
}

// Being const, it cannot call RefreshLocked, so it applies the due chunks to a copy and leaves
// m_pendingWrites alone.
std::vector<std::uint8_t> CSimDevice::Flash() const {
    std::lock_guard lock(m_mutex);
    // What the flash holds now: the chunks whose programming time is over are in it.
    DeviceFlash flash = m_flash;
    const auto now = SteadyClock::now();
    for (const PendingWrite& write : m_pendingWrites) {
        if (write.due <= now) {
            flash.Program(write.records);
        }
    }
    return flash.Contents();
}

std::vector<Bytes> CSimDevice::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<RequestTiming> CSimDevice::Timings() const {
    std::lock_guard lock(m_mutex);
    return m_timings;
}

std::vector<TraceEntry> CSimDevice::Trace() const {
    std::lock_guard lock(m_mutex);
    return m_trace;
}

// A present device leaves with a notice. One between two appearances only has its return
// cancelled, as its departure already gave the notice. One absent for good is left alone.
void CSimDevice::Unplug() {
    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_mode == SimMode::ABSENT && m_returningAs == SimMode::ABSENT) {
            return;
        }
        if (m_mode != SimMode::ABSENT) {
            LeaveLocked(SimMode::ABSENT, notices);
        }
        m_returningAs = SimMode::ABSENT;
    }
    Deliver(notices);
}

// Also brings a device back after Unplug. One that is still re-enumerating is left to return by
// itself, so the mode it is due to return in isn't overridden.
void CSimDevice::PlugIn() {
    std::lock_guard lock(m_mutex);
    if (m_mode != SimMode::ABSENT || m_returningAs != SimMode::ABSENT) {
        return;
    }
    m_mode = m_config.startInBootloader ? SimMode::BOOTLOADER : SimMode::APPLICATION;
    ++m_generation;
    m_node = m_numbers->Take();
}

bool CSimDevice::WasSentToBootloader() const {
    std::lock_guard lock(m_mutex);
    return m_sentToBootloader;
}

void CSimDevice::BlockWrites(bool blocked) {
    std::lock_guard lock(m_mutex);
    m_writesBlocked = blocked;
    m_changed.notify_all();
}

void CSimDevice::SetFaults(std::vector<SimFault> faults) {
    std::lock_guard lock(m_mutex);
    // m_faultMatches runs parallel to m_faults by index, so both must be replaced together.
    m_faults = std::move(faults);
    m_faultMatches.assign(m_faults.size(), 0);
}

std::vector<bool> CSimDevice::FaultsFired() const {
    std::lock_guard lock(m_mutex);
    std::vector<bool> fired;
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        // A fault for every occurrence has fired after one match. One with occurrence 3 reads
        // false after two matches and true from the third on.
        const int needed = m_faults[i].occurrence == 0 ? 1 : m_faults[i].occurrence;
        fired.push_back(m_faultMatches[i] >= needed);
    }
    return fired;
}

void CSimDevice::ClearHistory() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_trace.clear();
    m_timings.clear();
    // This is an index into m_timings, so it must not outlive the entries just cleared.
    m_replyTiming = SIZE_MAX;
}

int CSimDevice::BlockedWrites() const {
    std::lock_guard lock(m_mutex);
    return m_blockedWrites;
}

}  // namespace brenvo::sim
