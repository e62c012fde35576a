#include "HidapiPlatform.h"

#include <hidapi.h>

#include <algorithm>
#include <mutex>

#include "LockedOpen.h"
#include "RemovalSubscribers.h"
#include "RemovalWatcher.h"
#include "WideText.h"

#ifdef __linux__
#include "NodeIdentity.h"
#include "UsbPort.h"
#endif

namespace brenvo::hid {
namespace {

// One hold on hidapi's process-wide state: hid_init with the first hold, hid_exit after the last.
// Every platform and every open device has one, so that a device released late (by a worker that
// was left behind) still closes on an initialised library, and one platform going away never
// tears hidapi down under another. The count and both calls sit under one lock, so a teardown and
// a new start never overlap.
class HidapiLibrary {
public:
    // Null when hidapi could not be initialised.
    static std::shared_ptr<HidapiLibrary> Acquire() {
        std::lock_guard lock(Mutex());
        if (Holds() == 0 && hid_init() != 0) {
            return nullptr;
        }
        ++Holds();
        return std::shared_ptr<HidapiLibrary>(new HidapiLibrary);
    }
    ~HidapiLibrary() {
        std::lock_guard lock(Mutex());
        if (--Holds() == 0) {
            hid_exit();
        }
    }
    HidapiLibrary(const HidapiLibrary&) = delete;
    HidapiLibrary& operator=(const HidapiLibrary&) = delete;

private:
    HidapiLibrary() = default;
    // Never destroyed: a device may be released while the process's statics are torn down.
    static std::mutex& Mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static int& Holds() {
        static int holds = 0;
        return holds;
    }
};

// hidapi's error text (wide characters) for the last call; empty when it has none.
std::string HidapiError() {
    const wchar_t* text = hid_error(nullptr);
    std::string narrow;
    for (; text != nullptr && *text != L'\0'; ++text) {
        narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return narrow;
}

class HidapiDevice final : public IHidDevice {
public:
    HidapiDevice(std::shared_ptr<HidapiLibrary> library, hid_device* device)
        : m_library(std::move(library)), m_device(device) {}
    ~HidapiDevice() override { hid_close(m_device); }

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        const int got =
            hid_read_timeout(m_device, data, REPORT_DATA_SIZE, static_cast<int>(timeout.count()));
        // hidapi gives the report's own length (without the report id, as the device uses none);
        // a short report stays short, so that nothing takes bytes it never sent for data.
        return got < 0 ? -1 : got;
    }

    bool WriteReport(const std::uint8_t* report) override {
        return hid_write(m_device, report, REPORT_SIZE) == static_cast<int>(REPORT_SIZE);
    }

private:
    std::shared_ptr<HidapiLibrary> m_library;
    hid_device* m_device;
};

class HidapiPlatform final : public IHidPlatform {
public:
    explicit HidapiPlatform(const HidapiOptions& options)
        : m_library(HidapiLibrary::Acquire()),
          m_watcher(
              MakeRemovalWatcher(options, [this](const std::string& path) { OnRemoved(path); })) {}

    bool IsAvailable() const override { return m_library != nullptr; }

    std::vector<HidInterfaceInfo> Enumerate() override {
        std::vector<HidInterfaceInfo> found;
        if (!IsAvailable()) {
            return found;
        }
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* info = list; info != nullptr; info = info->next) {
            if (info->path != nullptr) {
                found.push_back({info->path, info->vendor_id, info->product_id, PortOf(info->path),
                                 Utf8FromWideText(info->product_string),
                                 Utf8FromWideText(info->serial_number)});
            }
        }
        hid_free_enumeration(list);
        return found;
    }

    // The lock is flock on the node itself (DeviceLock.h), taken before the node is probed or
    // opened for I/O.
    std::shared_ptr<IHidDevice> Open(const std::string& path, HidOpenFailure* failure) override {
        return OpenLocked(path, failure, [this](const std::string& node, std::string& reason) {
            return OpenPath(node, reason);
        });
    }

    std::uint64_t Subscribe(RemovalReceiver receiver) override {
        const std::uint64_t token = m_subscribers.Add(std::move(receiver));
        m_watcher->Start();
        return token;
    }
    void Unsubscribe(std::uint64_t token) override { m_subscribers.Remove(token); }

    std::string RemovalNoticeFailure() const override { return m_watcher->Failure(); }

private:
    // The USB port of the device owning the interface at `path`; empty where it is not known.
    std::string PortOf(const std::string& path) const {
#ifdef __linux__
        return m_ports.PortOf(path);
#else
        // macOS: the port would come from the IOKit registry (the USB device's location id);
        // not written. Devices there have no port: they cannot be pinned, and with several
        // present the first found is taken. (Windows has a backend of its own, src/hid/win32.)
        (void)path;
        return {};
#endif
    }

    std::shared_ptr<IHidDevice> OpenPath(const std::string& path, std::string& reason) {
        if (!IsAvailable()) {
            reason = "HID support could not be initialised";
            return nullptr;
        }
#ifdef __linux__
        // hidapi does not say why an open failed in a form to rely on (errno may be overwritten
        // by its clean-up), so the node is tried first: that gives the system's reason, and the
        // identity of the node being opened.
        const NodeProbe probe = ProbeNode(path);
        if (!probe.identity) {
            reason = probe.failure;
            return nullptr;
        }
#endif
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            reason = HidapiError();
            return nullptr;
        }
#ifdef __linux__
        m_opened.Remember(path, *probe.identity);
#endif
        return std::make_shared<HidapiDevice>(m_library, device);
    }

    // On the watcher's thread.
    void OnRemoved(const std::string& path) {
#ifdef __linux__
        if (!m_opened.RemovalConcernsCurrentNode(path)) {
            return;
        }
#endif
        m_subscribers.Deliver(DEVICE_REMOVE_COMPLETE, path);
    }

    std::shared_ptr<HidapiLibrary> m_library;
    RemovalSubscribers m_subscribers;
#ifdef __linux__
    OpenedNodes m_opened;
    UsbPortReader m_ports;
#endif
    // Last, so it stops before what OnRemoved uses is destroyed.
    std::unique_ptr<RemovalWatcher> m_watcher;
};

}  // namespace

std::shared_ptr<IHidPlatform> MakeHidapiPlatform(HidapiOptions options) {
    return std::make_shared<HidapiPlatform>(options);
}

}  // namespace brenvo::hid
