// The loader's transport to the device: finds a HID interface by vendor and product id, keeps it
// open, registers for removal notices, and moves byte runs out in 64-byte reports and single
// 64-byte reports in. It knows nothing of frames or commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceCallGate.h"
#include "HidPlatform.h"

namespace brenvo::hid {

inline constexpr std::chrono::milliseconds READ_TIMEOUT{100};

// Why the last search found a matching device but could not open it; empty path when it opened
// one or none matched.
struct OpenFailure {
    std::string path;
    std::string reason;
};

class CHidLink {
public:
    // `platform` must not be null; the production default is MakeHidapiPlatform().
    explicit CHidLink(std::shared_ptr<IHidPlatform> platform);
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // User-interface thread. Clears the open flag first, then opens the first interface in
    // enumeration order with these ids that can be opened, keeps its path, and subscribes
    // `onRemoval` to removal notices. True when an interface was opened.
    //
    // A device that this replaces is not closed here: the link only drops its own reference, and
    // the device closes when the last user lets go of it. A worker still reading or writing the
    // old device (during the hand-over from application mode to the bootloader) so finishes that
    // call on a valid device, and no handle is pulled from under it. Its removal subscription is
    // replaced at once.
    bool Open(int vendorId, int productId, RemovalReceiver onRemoval);

    bool IsOpen() const { return m_isOpen.load(std::memory_order_acquire); }

    // User-interface thread, only while no worker runs. Releases the device and, when it was open,
    // the removal subscription. The last matched path stays.
    void Close();

    // Whether `name` is the path that Open last matched, compared ASCII case-insensitively. The
    // path survives Close and failed searches; before any match only an empty name matches.
    bool IsDevicePath(const char* name) const;

    // Worker thread. Reads one input report into `destination` (64 bytes) and returns 64, or 0
    // when none came within READ_TIMEOUT. Returns 0 at once when not open. A read that the device
    // refuses at once (it has gone) also gives 0, but only after the time-out has passed, so the
    // caller's loop keeps its pace.
    //
    // With a gate, the platform call is bracketed by it: when the gate reports the caller
    // abandoned, this returns 0 without touching `destination` or the link again.
    std::uint16_t ReadReport(std::uint8_t* destination, DeviceCallGate* gate = nullptr);

    // Worker thread. Cuts `length` bytes into 64-byte slices, one output report each (report id 0,
    // the last slice filled up with 0xFF), and writes them all in order; failures are ignored.
    // Nothing is written when not open or when length <= 0. With a gate, an abandoned caller
    // returns without touching `data` or the link again.
    void WriteReports(const std::uint8_t* data, int length, DeviceCallGate* gate = nullptr);

    const std::string& LastMatchedPath() const { return openDevicePath; }
    const OpenFailure& LastOpenFailure() const { return m_openFailure; }

    // Ends the removal subscription, open or not: once this returns, the receiver given to Open
    // is never called again and has been released.
    void EndRemovalNotices() {
        m_platform->Unsubscribe(deviceNotifyHandle);
        deviceNotifyHandle = 0;
    }

private:
    std::shared_ptr<IHidPlatform> m_platform;
    std::shared_ptr<IHidDevice> Device() const;
    // Replaces the device; the one replaced is released after the swap, outside the lock.
    void SetDevice(std::shared_ptr<IHidDevice> device);

    // The open device: replaced by the user-interface thread, copied by the worker for each call.
    // The mutex guards only that copy and swap, never a device call, so neither thread ever waits
    // on the other's I/O.
    mutable std::mutex m_deviceMutex;
    std::shared_ptr<IHidDevice> m_device;
    // The gate that ReadReport and WriteReports test: set only once m_device is in place.
    std::atomic<bool> m_isOpen{false};

    // Kept per link; the program has exactly one. Touched by the user-interface thread only.
    std::string openDevicePath;
    std::uint64_t deviceNotifyHandle = 0;
    OpenFailure m_openFailure;
};

}  // namespace brenvo::hid
