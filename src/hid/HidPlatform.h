// The HID platform seam: what the loader needs of the operating system's HID support. The
// production implementations are hidapi (hidapi/HidapiPlatform.h) and Win32
// (win32/Win32HidPlatform.h), chosen by SystemHidPlatform.h; the simulated device and the tests
// implement it too, so everything above this header runs the same against all of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenvo::hid {

// Report geometry: 64 data bytes; on the platform's interface an output report has a report id
// byte (always 0: the device uses no report ids) in front of them.
inline constexpr unsigned REPORT_DATA_SIZE = 64;
inline constexpr unsigned REPORT_SIZE = REPORT_DATA_SIZE + 1;

// One HID interface present on the system.
struct HidInterfaceInfo {
    std::string path;  // what Open takes; unique among the interfaces present now
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // Where the device sits: the USB port path of the device that owns the interface, as
    // `BUS-PORT[.PORT...]` ("1-2.3"). It stays the same when the device leaves application mode
    // and comes back as its bootloader (another product id, another path), so it is how one
    // device is followed across that jump. Empty when the platform cannot tell.
    std::string port;
    // The device's own product and serial-number strings (its USB string descriptors), as UTF-8,
    // for showing to the operator only: they are the device's words and not checked. Empty when
    // the device has none or the platform cannot tell.
    std::string product;
    std::string serialNumber;
};

// Removal event codes, as the device-change notices of the window system number them. A plain
// unplug is DEVICE_REMOVE_COMPLETE.
inline constexpr unsigned DEVICE_QUERY_REMOVE = 0x8001;
inline constexpr unsigned DEVICE_QUERY_REMOVE_FAILED = 0x8002;
inline constexpr unsigned DEVICE_REMOVE_PENDING = 0x8003;
inline constexpr unsigned DEVICE_REMOVE_COMPLETE = 0x8004;
inline constexpr unsigned DEVICE_TYPE_SPECIFIC = 0x8005;

// Receives removal notices. Called on a thread of the platform, never on the caller of
// Unsubscribe once that has returned; an implementation passes the notice on to its own thread
// and returns quickly. `path` is in the form that Enumerate gave for the interface.
using RemovalReceiver = std::function<void(unsigned eventCode, const std::string& path)>;

// One open HID interface. Destroying it closes the interface and then lets the device's lock go
// (DeviceLock.h): the lock lives exactly as long as the object, so while any thread still holds
// the device no other loader opens it. A device object is used by one thread at a time: the link
// hands it to the engine's worker, and whichever thread drops the last reference closes it, so a
// device is never closed under a read or write in progress.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;

    // Waits at most `timeout` for one input report and copies its data bytes (the report id is
    // not part of them) to `data`, which has room for 64. Returns how many bytes the report held
    // (1..64; the device sends 64, and a shorter one is given as it came: the bytes it lacks are
    // no data of the device's), 0 on time-out, -1 when the read failed (for instance because the
    // device has gone); -1 may come at once.
    virtual int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) = 0;

    // Writes one output report of 65 bytes: byte 0 is the report id (0), bytes 1..64 the data.
    // Blocks until the report is taken. Returns false when it was not.
    virtual bool WriteReport(const std::uint8_t* report) = 0;
};

// Why Open gave no device.
struct HidOpenFailure {
    // In the system's words ("Permission denied", "No such file or directory"), or, when `inUse`,
    // who holds the device ("another loader is using it (process 4711, brenvo-flash)").
    std::string reason;
    bool inUse = false;  // another loader holds the device's lock
};

class IHidPlatform {
public:
    virtual ~IHidPlatform() = default;

    // False when the platform's HID support could not be initialised; then Enumerate gives nothing
    // and Open fails.
    virtual bool IsAvailable() const = 0;

    // The HID interfaces present now, in a stable order (the same devices come in the same order
    // from one call to the next). Called on the user-interface thread.
    virtual std::vector<HidInterfaceInfo> Enumerate() = 0;

    // Opens an interface by path for reading and writing, after taking its lock against other
    // loaders: a device another loader holds (another process, or another device object of this
    // one still alive) is not opened at all. Null when it cannot be opened; then, when `failure`
    // is not null, it receives why, so that "no device", "a device we may not open" and "a device
    // another loader holds" can be told apart.
    virtual std::shared_ptr<IHidDevice> Open(const std::string& path, HidOpenFailure* failure) = 0;

    // Starts delivering removal notices of every HID interface to `receiver` and returns a token
    // for Unsubscribe (never 0). Unsubscribe stops them: once it returns, `receiver` is not called
    // again and has been released. Unsubscribing 0 or an unknown token does nothing.
    virtual std::uint64_t Subscribe(RemovalReceiver receiver) = 0;
    virtual void Unsubscribe(std::uint64_t token) = 0;

    // Empty while removal notices can be delivered (or none were asked for yet); otherwise why
    // they stopped, for instance because the platform's watcher met an error it cannot get past.
    // Then no removal is reported any more, and the caller should say so. Any thread.
    virtual std::string RemovalNoticeFailure() const { return {}; }
};

}  // namespace brenvo::hid
