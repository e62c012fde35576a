// One simulated device presented to the kernel: the bridge plays the host towards a CSimDevice
// (through its HID seam, as the loader would) and the device towards the kernel (through uhid).
//
// - While the simulated device is present, a uhid device of its mode exists: created (CREATE2)
//   when it appears, destroyed (DESTROY) when it leaves (CMD_ENTER_BOOT, CMD_RUN_APP, an unplug),
//   created again when it comes back in its other mode, with the same uniq.
// - Output reports from the kernel go to the simulated device's open handle; every input report
//   it makes readable goes to the kernel as INPUT2 of 64 bytes.
// - With a flash file, the whole flash is written to it after each erase and program request.
//
// Two threads: one takes the kernel's events and writes them to the device, one reads the device
// and follows its comings and goings; the second alone creates and destroys, so those events stay
// in order with the input reports.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SimDevice.h"
#include "UhidChannel.h"

namespace brenvo::sim::uhid {

struct BridgeConfig {
    std::string serial;     // uniq in both modes
    std::string phys;       // where the kernel says the device sits
    std::string flashFile;  // empty: none
    // Told one line of what happens (created, destroyed, the flash file written); any thread.
    std::function<void(const std::string&)> log;
};

class CUhidBridge final : public std::enable_shared_from_this<CUhidBridge> {
public:
    static std::shared_ptr<CUhidBridge> Start(std::shared_ptr<CSimDevice> device,
                                              std::unique_ptr<CUhidChannel> channel,
                                              BridgeConfig config);
    ~CUhidBridge();
    CUhidBridge(const CUhidBridge&) = delete;
    CUhidBridge& operator=(const CUhidBridge&) = delete;

    // Ends both threads and destroys the uhid device if one exists. A write that the simulated
    // device holds for good (a block-writes fault) is left behind with its thread. The owner calls
    // it before letting the bridge go: the events thread keeps the bridge alive until then.
    void Stop();

    // Empty while all is well; else why the bridge stopped working (the kernel's side failed, or
    // the flash file could not be written). Any thread.
    std::string Failure() const;

private:
    CUhidBridge(std::shared_ptr<CSimDevice> device, std::unique_ptr<CUhidChannel> channel,
                BridgeConfig config);
    void TakeEvents();    // the kernel's events, onto the device
    void FollowDevice();  // the device's reports and presence, onto the kernel
    void Write(const uhid_output_req& output);
    void SaveFlashAfterRequests();
    // Waits until no write is between its report and its flash file (see Write).
    void AwaitWrite();
    void Fail(const std::string& why);
    void Log(const std::string& line) const;

    const std::shared_ptr<CSimDevice> m_device;
    const std::unique_ptr<CUhidChannel> m_channel;
    const BridgeConfig m_config;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_writing{false};
    mutable std::mutex m_mutex;
    std::mutex m_writeMutex;  // held by a write from its report until its flash file is written
    std::shared_ptr<hid::IHidDevice> m_open;  // the present appearance, while a uhid device exists
    std::string m_failure;
    bool m_created = false;  // FollowDevice's own
    std::thread m_events;
    std::thread m_follower;
};

}  // namespace brenvo::sim::uhid
