// The Linux removal watcher: a thread running the udev monitor where a udev daemon runs, and the
// /dev look-up otherwise (containers and CI have no /run/udev/control, and a udev monitor there
// would receive nothing).
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "LinuxWatch.h"

namespace brenvo::hid {
namespace {

// Only the /dev look-up gets this interval; the udev watch blocks without a timeout.
constexpr std::chrono::milliseconds POLL_INTERVAL{200};
constexpr const char* UDEV_CONTROL = "/run/udev/control";

class LinuxRemovalWatcher final : public RemovalWatcher {
public:
    LinuxRemovalWatcher(HidapiOptions options, OnRemoved onRemoved)
        : m_options(std::move(options)), m_onRemoved(std::move(onRemoved)) {}

    // Stops and joins the thread before closing the eventfd, because the thread polls that
    // descriptor until Run returns. The join also means the watcher must not be destroyed from
    // inside its own callback.
    ~LinuxRemovalWatcher() override {
        std::lock_guard lock(m_startMutex);
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(m_stopEvent, &one, sizeof one);
            m_thread.join();
        }
        if (m_stopEvent >= 0) {
            close(m_stopEvent);
        }
    }

    void Start() override {
        std::lock_guard lock(m_startMutex);
        if (m_started) {
            return;
        }
        // Set before the steps that can fail, so a failed start is not tried again and its reason
        // stays in Failure.
        m_started = true;
        m_stopEvent = eventfd(0, EFD_CLOEXEC);
        if (m_stopEvent < 0) {
            SetFailure(ErrnoText("eventfd"));
            return;
        }
        std::unique_ptr<LinuxWatch> watch;
        if (m_options.preferUdev && std::filesystem::exists(UDEV_CONTROL)) {
            watch = MakeUdevWatch();
        }
        // Reached when udev is not preferred, when its control socket is absent, or when
        // MakeUdevWatch gave null.
        if (!watch) {
            std::string failure;
            watch = MakeDeviceDirectoryWatch(m_options.deviceDirectory, POLL_INTERVAL, failure);
            if (!watch) {
                SetFailure(failure);
                return;
            }
        }
        // The closure owns the watch, while `this` is a plain pointer that the destructor's join
        // keeps valid. Run returns an empty string for a requested stop.
        m_thread = std::thread([this, watch = std::move(watch)] {
            const std::string failure = watch->Run(m_stopEvent, m_onRemoved);
            if (!failure.empty()) {
                SetFailure(failure);
            }
        });
    }

    std::string Failure() const override {
        std::lock_guard lock(m_failureMutex);
        return m_failure;
    }

private:
    void SetFailure(std::string failure) {
        std::lock_guard lock(m_failureMutex);
        m_failure = std::move(failure);
    }

    const HidapiOptions m_options;
    const OnRemoved m_onRemoved;
    std::mutex m_startMutex;  // guards starting and stopping the thread
    bool m_started = false;
    int m_stopEvent = -1;
    std::thread m_thread;
    // Separate from m_startMutex, which the destructor holds while joining: a thread needing that
    // one in SetFailure would deadlock.
    mutable std::mutex m_failureMutex;
    std::string m_failure;
};

}  // namespace

// Restarts poll after a signal with only the time that is left: with 200 ms, interrupted after
// 50.3 ms, the next wait is 150 ms. A negative timeout waits without limit.
int PollThroughSignals(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int wait = -1;
        if (timeout.count() >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A deadline already past gives a negative value, which poll would take as "wait
            // forever".
            wait = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        const int result = poll(fds, count, wait);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::unique_ptr<RemovalWatcher> MakeRemovalWatcher(const HidapiOptions& options,
                                                   RemovalWatcher::OnRemoved onRemoved) {
    return std::make_unique<LinuxRemovalWatcher>(options, std::move(onRemoved));
}

}  // namespace brenvo::hid
