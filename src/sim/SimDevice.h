// The simulated Brenvo device: its firmware in application mode and as bootloader, reachable only
// through the HID platform seam, so the engine talks to it exactly as to the real device. It runs
// on its own clock: replies become readable when the device would have sent them, and in realistic
// timing every report takes its millisecond.
//
// What the firmware does with requests:
// - Application mode (04D8:F343): CMD_ENTER_BOOT with the right guard makes it leave (a removal
//   notice for its path) and come back as the bootloader under a new path after the
//   re-enumeration delay. Anything else, a wrong guard included, is ignored.
// - Bootloader (04D8:003C): CMD_VERSION answers version and serial number; CMD_ERASE erases the
//   application's flash, then answers; CMD_PROGRAM writes the chunk's records, then answers;
//   CMD_VERIFY answers the CRC over the region asked for; CMD_RUN_APP leaves without an answer and
//   comes back in application mode.
// - A chunk with a bad record (cut short, bad checksum, unknown type, or writing outside the
//   application's flash) is rejected without an answer, as is a verify of a region outside the
//   flash: the loader's tries run out and it reports the failure.
//
// Thread-safe: the engine's worker reads and writes while a test or the window looks on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "DeviceFlash.h"
#include "DeviceFrames.h"
#include "HidPlatform.h"
#include "RemovalSubscribers.h"
#include "SimConfig.h"

namespace brenvo::sim {

enum class SimMode { APPLICATION, BOOTLOADER, ABSENT };

struct TraceEntry {
    // Not IN and OUT: <windows.h> defines those as macros.
    enum Direction { TO_DEVICE, FROM_DEVICE } direction;
    std::chrono::steady_clock::time_point at;
    Bytes data;  // the 64 data bytes
};

// When the device was busy with one request, on its own clock: receiving the request's reports,
// working on it (erasing, programming), and putting the reply's reports on the wire; and when the
// host took the reply. What lies between one request's reply and the next request's first report
// is the host's time.
struct RequestTiming {
    std::uint8_t command = 0;
    int reportsIn = 0;                                   // output reports that carried the request
    std::chrono::steady_clock::time_point receiveStart;  // its first report began to travel
    std::chrono::steady_clock::time_point received;      // its last report arrived
    std::chrono::microseconds work{0};                   // erasing or programming before the reply
    int reportsOut = 0;                                  // input reports of the reply; 0: no reply
    std::chrono::steady_clock::time_point replyDone;     // the reply's last report was available
    std::chrono::steady_clock::time_point replyRead;     // the host read it (default: never)
};

// Hands out the numbers in the simulated devices' paths (/sim/hidrawN), one per appearance, as the
// kernel numbers hidraw nodes: devices that share one are never at the same path.
class SimNodeNumbers {
public:
    std::uint32_t Take() { return m_next.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_next{1};
};

class CSimDevice final : public hid::IHidPlatform, public std::enable_shared_from_this<CSimDevice> {
public:
    // `numbers` is shared by the devices of one simulated bench; none gives the device its own.
    static std::shared_ptr<CSimDevice> Create(SimConfig config = {},
                                              std::shared_ptr<SimNodeNumbers> numbers = nullptr);
    ~CSimDevice() override;

    bool IsAvailable() const override { return true; }
    std::vector<hid::HidInterfaceInfo> Enumerate() override;
    // Refuses an appearance of the device that a handle of this process still holds: the
    // simulated device's lock, one holder per appearance, as a real node's lock is one per node.
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override;
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override;
    void Unsubscribe(std::uint64_t token) override;

    // --- for tests, tools and the demo ---
    // Where the device is now (it may just have come back from re-enumerating).
    SimMode Mode();
    std::string Path();  // empty while absent
    const std::string& Port() const { return m_config.port; }
    bool AppearsAtHandOver() const { return m_config.appearsAtHandOver; }
    // False when the configuration's preloadRecords were refused (the flash then starts erased).
    bool PreloadAccepted() const { return m_preloadAccepted; }
    std::vector<std::uint8_t> Flash() const;
    std::vector<Bytes> Requests() const;  // every request payload decoded, oldest first
    std::vector<TraceEntry> Trace() const;
    std::vector<RequestTiming> Timings() const;  // one per request, oldest first
    // Pulls the plug: the device leaves (a removal notice) and does not come back.
    void Unplug();
    // Plugs in a device that is absent for good (appearsAtHandOver): it appears in the mode its
    // configuration starts in. Nothing otherwise.
    void PlugIn();
    // Whether a CMD_ENTER_BOOT has sent it into its bootloader.
    bool WasSentToBootloader() const;
    // Replaces the faults the device shows; their occurrences count from the next request on.
    void SetFaults(std::vector<SimFault> faults);
    // For each fault, in order: whether a request it applies to has come (it fired).
    std::vector<bool> FaultsFired() const;
    // Forgets the requests, trace and timings kept so far, so that a long run's memory stays
    // flat. Call it between requests.
    void ClearHistory();
    // While set, writes to the device do not return.
    void BlockWrites(bool blocked);
    // Writes waiting now, in BlockWrites or in a BLOCK_WRITES fault.
    int BlockedWrites() const;

private:
    class Handle;
    struct PendingReport {
        std::chrono::steady_clock::time_point due;
        Bytes data;
    };
    using Notices = std::vector<std::string>;

    CSimDevice(SimConfig config, std::shared_ptr<SimNodeNumbers> numbers);
    void RefreshLocked(std::chrono::steady_clock::time_point now);
    std::string PathLocked() const;
    // The configured faults that apply to this request; each request is counted once.
    std::vector<SimFault> MatchFaultsLocked(std::uint8_t command);
    // Holds a write that completes a request with a BLOCK_WRITES fault for the fault's delay
    // (forever when it is 0); the lock is released meanwhile.
    void HoldWriteLocked(std::unique_lock<std::mutex>& lock, const std::vector<SimFault>& faults);
    void HandleRequestLocked(const Bytes& request, const std::vector<SimFault>& faults,
                             std::chrono::steady_clock::time_point now, Notices& notices);
    void AnswerLocked(std::uint8_t request, Bytes reply, std::chrono::microseconds work,
                      const std::vector<SimFault>& faults,
                      std::chrono::steady_clock::time_point now);
    void LeaveLocked(SimMode comeBackAs, Notices& notices);
    void Deliver(const Notices& notices);
    int ReadFrom(std::uint64_t generation, std::uint8_t* data, std::chrono::milliseconds timeout);
    bool WriteTo(std::uint64_t generation, const std::uint8_t* report);

    const SimConfig m_config;
    const std::shared_ptr<SimNodeNumbers> m_numbers;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    SimMode m_mode;
    SimMode m_returningAs = SimMode::ABSENT;
    std::chrono::steady_clock::time_point m_returnAt;
    bool m_sentToBootloader = false;
    std::uint64_t m_generation =
        1;                     // bumped at every appearance; a handle is only good for its own
    std::uint32_t m_node = 0;  // the number in the path of the present appearance
    // The appearance that a live handle holds (its lock); 0: none. A handle of an earlier one
    // holds nothing that a new open could meet: the device came back as another node.
    std::uint64_t m_heldGeneration = 0;
    DeviceFlash m_flash;
    bool m_preloadAccepted = true;
    // With writeAfterProgramTime: the chunks taken whose programming time is not over yet.
    struct PendingWrite {
        std::chrono::steady_clock::time_point due;
        Bytes records;
    };
    std::vector<PendingWrite> m_pendingWrites;
    DeviceFrameReader m_reader;
    std::deque<PendingReport> m_input;
    std::vector<Bytes> m_requests;
    std::vector<TraceEntry> m_trace;
    std::vector<RequestTiming> m_timings;
    // The request being received: when its first report began to travel, and how many came.
    std::chrono::steady_clock::time_point m_receiveStart;
    int m_reportsIn = 0;
    // The reply whose reports the host has still to read, and how many it has read.
    std::size_t m_replyTiming = SIZE_MAX;
    int m_replyReportsRead = 0;
    std::vector<SimFault> m_faults;   // the configuration's, until SetFaults
    std::vector<int> m_faultMatches;  // requests each fault has matched so far
    bool m_writesBlocked = false;
    int m_blockedWrites = 0;

    hid::RemovalSubscribers m_subscribers;
};

}  // namespace brenvo::sim
