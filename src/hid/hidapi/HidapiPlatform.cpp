#include "HidapiPlatform.h"

#include "RemovalSubscribers.h"

#include <hidapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifdef __linux__
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace brenvo::hid {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{200};

// hidapi's global state, kept alive by every open device as well as by the platform, so that a
// device released late (by a worker that was left behind) still closes on an initialised library.
class HidapiLibrary {
public:
    HidapiLibrary() : m_ok(hid_init() == 0) {}
    ~HidapiLibrary() {
        if (m_ok) {
            hid_exit();
        }
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ok;
};

class HidapiDevice final : public IHidDevice {
public:
    HidapiDevice(std::shared_ptr<HidapiLibrary> library, hid_device* device)
        : m_library(std::move(library)), m_device(device) {}
    ~HidapiDevice() override { hid_close(m_device); }

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        const int got =
            hid_read_timeout(m_device, data, REPORT_DATA_SIZE, static_cast<int>(timeout.count()));
        if (got <= 0) {
            return got < 0 ? -1 : 0;
        }
        // A shorter report than the device's 64 bytes is padded, so callers always get 64.
        std::fill(data + got, data + REPORT_DATA_SIZE, std::uint8_t{0});
        return static_cast<int>(REPORT_DATA_SIZE);
    }

    bool WriteReport(const std::uint8_t* report) override {
        return hid_write(m_device, report, REPORT_SIZE) == static_cast<int>(REPORT_SIZE);
    }

private:
    std::shared_ptr<HidapiLibrary> m_library;
    hid_device* m_device;
};

// Delivers removal notices to the subscribers from a thread of its own.
class RemovalWatcher {
public:
    explicit RemovalWatcher(HidapiOptions options) : m_options(std::move(options)) {}
    ~RemovalWatcher() { Stop(); }

    std::uint64_t Subscribe(RemovalReceiver receiver) {
        const std::uint64_t token = m_subscribers.Add(std::move(receiver));
        std::lock_guard lock(m_startMutex);
        StartLocked();
        return token;
    }

    void Unsubscribe(std::uint64_t token) { m_subscribers.Remove(token); }

private:
    void Deliver(const std::string& path) { m_subscribers.Deliver(DEVICE_REMOVE_COMPLETE, path); }

#ifdef __linux__
    void StartLocked() {
        if (m_thread.joinable()) {
            return;
        }
        m_stopEvent = eventfd(0, EFD_CLOEXEC);
        if (m_stopEvent < 0) {
            return;
        }
        // The nodes present now, so that a removal right after the first subscription is not
        // lost while the thread starts.
        std::set<std::string> present = HidrawNodes();
        m_thread = std::thread(
            [this, present = std::move(present)]() mutable { Run(std::move(present)); });
    }

    void Stop() {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(m_stopEvent, &one, sizeof one);
            m_thread.join();
        }
        if (m_stopEvent >= 0) {
            close(m_stopEvent);
            m_stopEvent = -1;
        }
    }

    void Run(std::set<std::string> present) {
        if (m_options.preferUdev && std::filesystem::exists("/run/udev/control") && WatchUdev()) {
            return;
        }
        WatchDevDirectory(std::move(present));
    }

    // True when the monitor ran until stopped; false when it could not be set up.
    bool WatchUdev() {
        udev* context = udev_new();
        udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        if (monitor == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor) {
                udev_monitor_unref(monitor);
            }
            if (context) {
                udev_unref(context);
            }
            return false;
        }
        pollfd fds[2] = {{m_stopEvent, POLLIN, 0}, {udev_monitor_get_fd(monitor), POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !(fds[0].revents & POLLIN)) {
            if (!(fds[1].revents & POLLIN)) {
                continue;
            }
            if (udev_device* device = udev_monitor_receive_device(monitor)) {
                const char* action = udev_device_get_action(device);
                const char* node = udev_device_get_devnode(device);
                if (action && node && std::strcmp(action, "remove") == 0) {
                    Deliver(node);
                }
                udev_device_unref(device);
            }
        }
        udev_monitor_unref(monitor);
        udev_unref(context);
        return true;
    }

    std::set<std::string> HidrawNodes() const {
        std::set<std::string> nodes;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(m_options.deviceDirectory, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("hidraw", 0) == 0) {
                nodes.insert(entry.path().string());
            }
        }
        return nodes;
    }

    void WatchDevDirectory(std::set<std::string> present) {
        pollfd stop = {m_stopEvent, POLLIN, 0};
        while (poll(&stop, 1, static_cast<int>(POLL_INTERVAL.count())) == 0) {
            std::set<std::string> now = HidrawNodes();
            for (const std::string& node : present) {
                if (!now.count(node)) {
                    Deliver(node);
                }
            }
            present = std::move(now);
        }
    }

    int m_stopEvent = -1;
#else
    // Elsewhere removal notices come from the window system; not wired up on this platform yet.
    void StartLocked() {}
    void Stop() {}
#endif

    const HidapiOptions m_options;
    RemovalSubscribers m_subscribers;
    std::mutex m_startMutex;  // guards starting the thread
    std::thread m_thread;
};

class HidapiPlatform final : public IHidPlatform {
public:
    explicit HidapiPlatform(HidapiOptions options)
        : m_library(std::make_shared<HidapiLibrary>()), m_watcher(std::move(options)) {}

    bool IsAvailable() const override { return m_library->Ok(); }

    std::vector<HidInterfaceInfo> Enumerate() override {
        std::vector<HidInterfaceInfo> found;
        if (!IsAvailable()) {
            return found;
        }
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* info = list; info != nullptr; info = info->next) {
            if (info->path != nullptr) {
                found.push_back({info->path, info->vendor_id, info->product_id});
            }
        }
        hid_free_enumeration(list);
        return found;
    }

    std::shared_ptr<IHidDevice> Open(const std::string& path) override {
        if (!IsAvailable()) {
            return nullptr;
        }
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            return nullptr;
        }
        return std::make_shared<HidapiDevice>(m_library, device);
    }

    std::uint64_t Subscribe(RemovalReceiver receiver) override {
        return m_watcher.Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_watcher.Unsubscribe(token); }

private:
    std::shared_ptr<HidapiLibrary> m_library;
    RemovalWatcher m_watcher;
};

}  // namespace

std::shared_ptr<IHidPlatform> MakeHidapiPlatform(HidapiOptions options) {
    return std::make_shared<HidapiPlatform>(std::move(options));
}

}  // namespace brenvo::hid
