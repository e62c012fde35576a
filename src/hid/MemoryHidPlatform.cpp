/*
 * Simulates HID interfaces in memory, with the platform and its devices meeting in records that
 * both hold by shared pointer. Plug appends a record, Open hands out a device bound to it, and
 * Unplug marks it absent but leaves it in the list, so its written reports can still be read. One
 * mutex guards the records, and one condition variable wakes waiting reads and blocked writes.
 * Write hooks and removal notices run with that mutex released, so they can call methods that take
 * it.
 */
#include "MemoryHidPlatform.h"

#include <algorithm>
#include <deque>

namespace brenvo::hid {

struct CMemoryHidPlatform::Interface {
    HidInterfaceInfo info;
    bool openable = true;
    bool present = true;
    bool writesBlocked = false;
    int blockedWrites = 0;
    int openDevices = 0;
    std::deque<Report> input;
    std::vector<Report> written;
};

class CMemoryHidPlatform::Device final : public IHidDevice {
public:
    Device(std::shared_ptr<Shared> shared, std::shared_ptr<Interface> interface)
        : m_shared(std::move(shared)), m_interface(std::move(interface)) {}
    ~Device() override {
        // The mutex is not recursive, so the last reference to a device must not be dropped by
        // code that already holds it.
        std::lock_guard lock(m_shared->mutex);
        --m_interface->openDevices;
    }

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_shared->mutex);
        auto ready = [&] { return !m_interface->present || !m_interface->input.empty(); };
        if (m_shared->readsWait) {
            m_shared->changed.wait_for(lock, timeout, ready);
        }
        // Checked before the queue, so input still queued at an unplug is never delivered.
        if (!m_interface->present) {
            return -1;
        }
        if (m_interface->input.empty()) {
            return 0;
        }
        const Report report = std::move(m_interface->input.front());
        m_interface->input.pop_front();
        std::copy(report.begin(), report.end(), data);
        return static_cast<int>(report.size());
    }

    bool WriteReport(const std::uint8_t* report) override {
        Report copy(report, report + REPORT_SIZE);
        std::function<void(const std::string&, const Report&)> hook;
        {
            std::unique_lock lock(m_shared->mutex);
            // Counted before the wait, which releases the mutex only while writes are blocked;
            // BlockedWrites therefore sees waiting writes and not those passing straight through.
            ++m_interface->blockedWrites;
            m_shared->changed.wait(lock, [&] { return !m_interface->writesBlocked; });
            --m_interface->blockedWrites;
            if (!m_interface->present) {
                return false;
            }
            m_interface->written.push_back(copy);
            // Copied under the mutex and called after it is released: a hook that answers with
            // QueueInput locks the same mutex, and OnWrite can replace the stored one meanwhile.
            hook = m_shared->onWrite;
        }
        if (hook) {
            hook(m_interface->info.path, copy);
        }
        return true;
    }

private:
    // Both are shared, so a device released after the platform still finds its mutex and record.
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Interface> m_interface;
};

CMemoryHidPlatform::~CMemoryHidPlatform() {
    // Let any write still blocked go, so a worker left inside one can finish.
    std::lock_guard lock(m_shared->mutex);
    for (auto& interface : m_interfaces) {
        interface->writesBlocked = false;
    }
    m_shared->changed.notify_all();
}

bool CMemoryHidPlatform::IsAvailable() const {
    std::lock_guard lock(m_shared->mutex);
    return m_available;
}

std::vector<HidInterfaceInfo> CMemoryHidPlatform::Enumerate() {
    std::lock_guard lock(m_shared->mutex);
    std::vector<HidInterfaceInfo> present;
    if (m_available) {
        for (const auto& interface : m_interfaces) {
            if (interface->present) {
                present.push_back(interface->info);
            }
        }
    }
    return present;
}

std::shared_ptr<IHidDevice> CMemoryHidPlatform::Open(const std::string& path,
                                                     HidOpenFailure* failure) {
    std::lock_guard lock(m_shared->mutex);
    const char* reason = "No such file or directory";
    for (const auto& interface : m_interfaces) {
        if (!interface->present || interface->info.path != path) {
            continue;
        }
        // A refusal does not end the scan: a later present interface with the same path may still
        // open, and otherwise the last reason is reported.
        if (!m_available) {
            reason = "HID support is not available";
        } else if (!interface->openable) {
            reason = "Permission denied";
        } else {
            ++interface->openDevices;
            return std::make_shared<Device>(m_shared, interface);
        }
    }
    if (failure != nullptr) {
        *failure = {reason, false};
    }
    return nullptr;
}

std::uint64_t CMemoryHidPlatform::Subscribe(RemovalReceiver receiver) {
    return m_subscribers.Add(std::move(receiver));
}

void CMemoryHidPlatform::Unsubscribe(std::uint64_t token) {
    m_subscribers.Remove(token);
}

// Affects Enumerate and Open only; devices already open keep reading and writing.
void CMemoryHidPlatform::SetAvailable(bool available) {
    std::lock_guard lock(m_shared->mutex);
    m_available = available;
}

// Wakes nobody: a read already waiting keeps its time-out, and the next read sees the change.
void CMemoryHidPlatform::SetReadsWait(bool wait) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->readsWait = wait;
}

void CMemoryHidPlatform::Plug(const std::string& path, std::uint16_t vendorId,
                              std::uint16_t productId, bool openable, const std::string& port) {
    HidInterfaceInfo info;
    info.path = path;
    info.vendorId = vendorId;
    info.productId = productId;
    info.port = port;
    Plug(info, openable);
}

// Never reuses a record: plugging a path again starts with empty queues and zero counts, while
// devices opened earlier stay tied to theirs.
void CMemoryHidPlatform::Plug(const HidInterfaceInfo& info, bool openable) {
    auto interface = std::make_shared<Interface>();
    interface->info = info;
    interface->openable = openable;
    std::lock_guard lock(m_shared->mutex);
    m_interfaces.push_back(std::move(interface));
}

void CMemoryHidPlatform::Unplug(const std::string& path, unsigned eventCode) {
    {
        std::lock_guard lock(m_shared->mutex);
        for (const auto& interface : m_interfaces) {
            if (interface->info.path == path && interface->present) {
                interface->present = false;
                // Lets a blocked write wake, find the interface absent and return false.
                interface->writesBlocked = false;
            }
        }
        m_shared->changed.notify_all();
    }
    m_subscribers.Deliver(eventCode, path);
}

void CMemoryHidPlatform::Notify(const std::string& path, unsigned eventCode) {
    m_subscribers.Deliver(eventCode, path);
}

// The caller holds the mutex, as the list is walked here without locking. An unplugged interface
// is found too if nothing newer has its path.
std::shared_ptr<CMemoryHidPlatform::Interface> CMemoryHidPlatform::Find(
    const std::string& path) const {
    // The latest interface of that path: a path can come back after an unplug.
    for (auto it = m_interfaces.rbegin(); it != m_interfaces.rend(); ++it) {
        if ((*it)->info.path == path) {
            return *it;
        }
    }
    return nullptr;
}

void CMemoryHidPlatform::QueueInput(const std::string& path, Report data) {
    // Three bytes become 64 with 61 zeros behind them; 70 are cut to the first 64.
    data.resize(REPORT_DATA_SIZE, 0);
    QueueShortInput(path, std::move(data));
}

void CMemoryHidPlatform::QueueShortInput(const std::string& path, Report data) {
    // Only cuts, never pads: 8 bytes stay 8, and ReadReport returns 8. An empty report makes it
    // return 0, the same as a time-out.
    data.resize(std::min<std::size_t>(data.size(), REPORT_DATA_SIZE));
    std::lock_guard lock(m_shared->mutex);
    if (auto interface = Find(path)) {
        interface->input.push_back(std::move(data));
        // One condition variable serves readers and writers of all interfaces, so waking a single
        // waiter could pick one whose condition is still false.
        m_shared->changed.notify_all();
    }
}

std::vector<Report> CMemoryHidPlatform::Written(const std::string& path) const {
    std::lock_guard lock(m_shared->mutex);
    auto interface = Find(path);
    return interface ? interface->written : std::vector<Report>{};
}

void CMemoryHidPlatform::ClearWritten(const std::string& path) {
    std::lock_guard lock(m_shared->mutex);
    if (auto interface = Find(path)) {
        interface->written.clear();
    }
}

void CMemoryHidPlatform::BlockWrites(const std::string& path, bool blocked) {
    std::lock_guard lock(m_shared->mutex);
    if (auto interface = Find(path)) {
        interface->writesBlocked = blocked;
        m_shared->changed.notify_all();
    }
}

int CMemoryHidPlatform::BlockedWrites(const std::string& path) const {
    std::lock_guard lock(m_shared->mutex);
    auto interface = Find(path);
    return interface ? interface->blockedWrites : 0;
}

int CMemoryHidPlatform::OpenDevices(const std::string& path) const {
    std::lock_guard lock(m_shared->mutex);
    auto interface = Find(path);
    return interface ? interface->openDevices : 0;
}

void CMemoryHidPlatform::OnWrite(std::function<void(const std::string&, const Report&)> hook) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->onWrite = std::move(hook);
}

}  // namespace brenvo::hid
