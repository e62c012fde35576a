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
#include <vector>

#include "DeviceCallGate.h"
#include "HidPlatform.h"

namespace brenvo::hid {

inline constexpr std::chrono::milliseconds READ_TIMEOUT{100};

// Which of the present interfaces a search may take.
using InterfaceFilter = std::function<bool(const HidInterfaceInfo&)>;

class CHidLink {
public:
    // `platform` must not be null; the production default is MakeHidapiPlatform().
    explicit CHidLink(std::shared_ptr<IHidPlatform> platform);
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // Why the last Open found a matching interface and still opened none: the first such
    // interface's path and the platform's reason. Empty when Open opened a device or no interface
    // matched, so "no device" and "a device present that we may not open" are told apart.
    struct OpenFailure {
        std::string path;
        std::string reason;
        bool inUse = false;  // another loader holds the device's lock; the reason names it
    };

    // User-interface thread. Clears the open flag, drops its reference to the previous device and
    // the previous removal subscription first, then subscribes `onRemoval` (when given) and opens
    // the first interface in enumeration order with these ids that can be opened, and keeps its
    // path. With a `port`, only interfaces on that port count: the others are not looked at, not
    // even to be refused. The platform takes the device's lock before it opens the device: a
    // device another loader holds is not opened at all, and its failure (`inUse`) names the
    // holder. True when an interface was opened; otherwise the subscription is dropped again:
    // with nothing open there is nothing to be told about, and the receiver must not outlive its
    // owner in the link. The subscription comes before the search, so a removal right after the
    // open is not missed.
    //
    // A device that this replaces is not closed here: the link only drops its own reference, and
    // the device closes (and lets its lock go) when the last user lets go of it. A worker still
    // reading or writing the old device (during the hand-over from application mode to the
    // bootloader) so finishes that call on a valid device, and no handle is pulled from under it;
    // while it holds the device, the device stays locked, even against this link.
    bool Open(int vendorId, int productId, RemovalReceiver onRemoval, const std::string& port = {});
    // The same, where `accept` (when set) says which interfaces count: the others are not looked
    // at, as with a port.
    bool Open(int vendorId, int productId, RemovalReceiver onRemoval,
              const InterfaceFilter& accept);

    bool IsOpen() const { return m_isOpen.load(std::memory_order_acquire); }

    // User-interface thread, only while no worker runs. Releases the device (and with the last
    // reference its lock) and ends the removal subscription, open or not. The last matched path
    // stays.
    void Close();

    // User-interface thread, never from inside the receiver. Ends the removal subscription and
    // leaves the device open: once this returns, the receiver given to Open is not running, is
    // never called again and has been released. Every owner of a receiver calls it (directly or
    // through Close) before whatever the receiver captured goes away.
    void EndRemovalNotices();

    const OpenFailure& LastOpenFailure() const { return m_lastOpenFailure; }

    // The platform's word on whether removal notices still come (empty: they do).
    std::string RemovalNoticeFailure() const { return m_platform->RemovalNoticeFailure(); }

    // Whether `name` is the path that Open last matched, compared ASCII case-insensitively. The
    // path survives Close and failed searches, so a removal notice that arrives late can still be
    // recognised; before any match only an empty name matches.
    bool IsDevicePath(const char* name) const;

    // Worker thread. Reads one input report into `destination` (room for 64 bytes) and returns
    // how many bytes it held (64 from the device, fewer from one that sent a short report: only
    // those are written), or 0 when none came within READ_TIMEOUT. Returns 0 at once when not open.
    // A read that the device refuses at once (it has gone) also gives 0, but only after the
    // time-out has passed, so the caller's loop keeps its pace.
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
    // The port of the interface Open last opened (empty when unknown or none was opened yet).
    const std::string& LastMatchedPort() const { return m_openDevicePort; }
    // The interfaces with the vendor id asked for that the last Open's enumeration found, on any
    // port and with any product id: who else is there when a device is taken.
    const std::vector<HidInterfaceInfo>& LastSeen() const { return m_lastSeen; }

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
    std::string m_openDevicePort;
    std::vector<HidInterfaceInfo> m_lastSeen;
    std::uint64_t deviceNotifyHandle = 0;
    OpenFailure m_lastOpenFailure;
};

}  // namespace brenvo::hid
