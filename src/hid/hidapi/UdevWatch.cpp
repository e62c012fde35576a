// Removals from the udev monitor: the hidraw subsystem's "remove" events, which name the device
// node that enumeration gave.
#include <libudev.h>

#include <cstring>

#include "LinuxWatch.h"

namespace brenvo::hid {
namespace {

class UdevWatch final : public LinuxWatch {
public:
    UdevWatch(udev* context, udev_monitor* monitor) : m_context(context), m_monitor(monitor) {}
    // Drops the references taken over from MakeUdevWatch, the monitor before the context it was
    // made from.
    ~UdevWatch() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_context);
    }

    // Calls onRemoved on the thread that runs this, so a slow callback delays the stop. Empty
    // means a requested stop, text means a failure.
    std::string Run(int stopEvent, const RemovalWatcher::OnRemoved& onRemoved) override {
        pollfd fds[2] = {{stopEvent, POLLIN, 0}, {udev_monitor_get_fd(m_monitor), POLLIN, 0}};
        for (;;) {
            if (PollThroughSignals(fds, 2, std::chrono::milliseconds(-1)) < 0) {
                return ErrnoText("waiting for udev events");
            }
            // Looked at first, so a stream of events cannot hold up a stop.
            if (fds[0].revents & POLLIN) {
                return {};
            }
            // poll reports these conditions unasked and at once; carrying on would make the loop
            // spin.
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return "the udev monitor's socket failed";
            }
            if (!(fds[1].revents & POLLIN)) {
                continue;
            }
            // A null device just leads back to the wait. The action and node strings belong to the
            // device, so they are used before the unref.
            if (udev_device* device = udev_monitor_receive_device(m_monitor)) {
                const char* action = udev_device_get_action(device);
                const char* node = udev_device_get_devnode(device);
                if (action && node && std::strcmp(action, "remove") == 0) {
                    onRemoved(node);
                }
                udev_device_unref(device);
            }
        }
    }

private:
    udev* m_context;
    udev_monitor* m_monitor;
};

}  // namespace

// Null on any failure, with whatever was made released, so the caller can fall back to the /dev
// look-up. The filter goes in before receiving is enabled, which keeps other subsystems' events
// out of the queue.
std::unique_ptr<LinuxWatch> MakeUdevWatch() {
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
        return nullptr;
    }
    return std::make_unique<UdevWatch>(context, monitor);
}

}  // namespace brenvo::hid
