// An in-memory HID platform for tests: interfaces with chosen paths and ids, openable or not,
// input report queues, a record of written reports, and plug/unplug that raises removal notices.
// It keeps no lock: an interface opens as often as a test asks (OpenDevices counts them).
// Thread-safe: a test drives it while the engine's worker reads and writes.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "HidPlatform.h"
#include "RemovalSubscribers.h"

namespace brenvo::hid {

using Report = std::vector<std::uint8_t>;

class CMemoryHidPlatform final : public IHidPlatform {
public:
    CMemoryHidPlatform() = default;
    ~CMemoryHidPlatform() override;

    bool IsAvailable() const override;
    std::vector<HidInterfaceInfo> Enumerate() override;
    std::shared_ptr<IHidDevice> Open(const std::string& path, HidOpenFailure* failure) override;
    std::uint64_t Subscribe(RemovalReceiver receiver) override;
    void Unsubscribe(std::uint64_t token) override;

    // --- driven by tests ---
    void SetAvailable(bool available);
    // When false, a read with nothing queued returns 0 at once instead of waiting its time-out,
    // so step-level tests need no real waiting.
    void SetReadsWait(bool wait);
    // Adds an interface at the end of the enumeration order. An interface that is not openable
    // refuses Open with "Permission denied", as a device node without the udev rule's access does.
    // `port` is the USB port the interface is reported on (empty: unknown).
    void Plug(const std::string& path, std::uint16_t vendorId, std::uint16_t productId,
              bool openable = true, const std::string& port = {});
    // The same with every field of the record the test wants (the device's strings, say).
    void Plug(const HidInterfaceInfo& info, bool openable = true);
    // Removes an interface: its open devices fail from now on, and subscribers hear `eventCode`.
    void Unplug(const std::string& path, unsigned eventCode = DEVICE_REMOVE_COMPLETE);
    // Raises a notice without removing anything (a query-remove, say).
    void Notify(const std::string& path, unsigned eventCode);
    // Queues one input report (64 data bytes; shorter is padded with zeros, as the device's
    // firmware fills its reports).
    void QueueInput(const std::string& path, Report data);
    // Queues one input report exactly as long as `data` (1..64 bytes): a device that sends a
    // report shorter than its 64 bytes.
    void QueueShortInput(const std::string& path, Report data);
    // The 65-byte output reports written to the interface so far, oldest first.
    std::vector<Report> Written(const std::string& path) const;
    void ClearWritten(const std::string& path);
    // While blocked, a write to the interface does not return (until unblocked).
    void BlockWrites(const std::string& path, bool blocked);
    // How many writes to the interface are waiting in BlockWrites.
    int BlockedWrites(const std::string& path) const;
    // How many device objects of the interface are alive (opened and not yet released).
    int OpenDevices(const std::string& path) const;
    // Called by a write with the report, after it was recorded; lets a test answer requests.
    void OnWrite(std::function<void(const std::string& path, const Report& report)> hook);

private:
    struct Interface;
    class Device;
    std::shared_ptr<Interface> Find(const std::string& path) const;

    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool readsWait = true;
        std::function<void(const std::string&, const Report&)> onWrite;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    bool m_available = true;
    std::vector<std::shared_ptr<Interface>> m_interfaces;

    RemovalSubscribers m_subscribers;
};

}  // namespace brenvo::hid
