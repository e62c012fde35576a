// The host as hidraw and hidapi would show it the devices the bridge creates: an IHidPlatform over
// the fake kernel, so that the loader's own code runs a whole flow through the bridge. CREATE2
// makes an interface appear (a new path each time, as hidraw numbers its nodes), DESTROY removes
// it with a removal notice, INPUT2 is read by the open handle and writes go out as UHID_OUTPUT of
// 65 bytes, report id first, as hidapi writes them. Every event's type is kept, in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "FakeKernel.h"
#include "RemovalSubscribers.h"

namespace brenvo::sim::uhid::test {

class KernelHost final : public hid::IHidPlatform, public std::enable_shared_from_this<KernelHost> {
public:
    explicit KernelHost(FakeKernel& kernel) : m_kernel(kernel) {
        m_thread = std::thread([this] { TakeEvents(); });
    }
    ~KernelHost() override {
        m_stop = true;
        m_thread.join();
    }

    bool IsAvailable() const override { return true; }
    std::vector<hid::HidInterfaceInfo> Enumerate() override {
        std::lock_guard lock(m_mutex);
        if (!m_present) {
            return {};
        }
        return {m_info};
    }
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override {
        std::lock_guard lock(m_mutex);
        if (!m_present || path != m_info.path) {
            if (failure != nullptr) {
                failure->reason = "No such file or directory";
            }
            return nullptr;
        }
        m_input.clear();
        return std::make_shared<Handle>(shared_from_this(), m_generation);
    }
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override {
        return m_subscribers.Add(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_subscribers.Remove(token); }

    // The types of the events taken so far, oldest first, input reports left out.
    std::vector<std::uint32_t> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<uhid_create2_req> Creates() const {
        std::lock_guard lock(m_mutex);
        return m_creates;
    }
    // Waits until `count` events (input reports left out) have come.
    bool WaitForEvents(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, EVENT_WAIT, [&] { return m_events.size() >= count; });
    }

private:
    class Handle final : public hid::IHidDevice {
    public:
        Handle(std::shared_ptr<KernelHost> host, std::uint64_t generation)
            : m_host(std::move(host)), m_generation(generation) {}
        int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
            std::unique_lock lock(m_host->m_mutex);
            m_host->m_changed.wait_for(lock, timeout, [&] {
                return m_host->m_generation != m_generation || !m_host->m_input.empty();
            });
            if (m_host->m_generation != m_generation) {
                return -1;
            }
            if (m_host->m_input.empty()) {
                return 0;
            }
            std::memcpy(data, m_host->m_input.front().data(), hid::REPORT_DATA_SIZE);
            m_host->m_input.pop_front();
            return static_cast<int>(hid::REPORT_DATA_SIZE);
        }
        bool WriteReport(const std::uint8_t* report) override {
            {
                std::lock_guard lock(m_host->m_mutex);
                if (m_host->m_generation != m_generation) {
                    return false;
                }
            }
            return m_host->m_kernel.Output(Bytes(report, report + hid::REPORT_SIZE));
        }

    private:
        std::shared_ptr<KernelHost> m_host;
        std::uint64_t m_generation;
    };

    void TakeEvents() {
        while (!m_stop) {
            const std::optional<uhid_event> event = m_kernel.Next(50ms);
            if (!event) {
                continue;
            }
            std::string removed;
            {
                std::lock_guard lock(m_mutex);
                if (event->type == UHID_INPUT2) {
                    const std::size_t size =
                        std::min<std::size_t>(event->u.input2.size, UHID_DATA_MAX);
                    Bytes report(size);
                    std::memcpy(report.data(), event->u.input2.data, size);
                    m_input.push_back(std::move(report));
                } else {
                    m_events.push_back(event->type);
                }
                if (event->type == UHID_CREATE2) {
                    m_creates.push_back(event->u.create2);
                    ++m_generation;
                    m_present = true;
                    m_info = {"/dev/hidraw" + std::to_string(m_generation),
                              static_cast<std::uint16_t>(event->u.create2.vendor),
                              static_cast<std::uint16_t>(event->u.create2.product),
                              {},
                              Text(event->u.create2.name),
                              Text(event->u.create2.uniq)};
                } else if (event->type == UHID_DESTROY) {
                    ++m_generation;
                    m_present = false;
                    m_input.clear();
                    removed = m_info.path;
                }
                m_changed.notify_all();
            }
            if (!removed.empty()) {
                m_subscribers.Deliver(hid::DEVICE_REMOVE_COMPLETE, removed);
            }
        }
    }

    FakeKernel& m_kernel;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_present = false;
    hid::HidInterfaceInfo m_info;
    std::uint64_t m_generation = 0;
    std::deque<Bytes> m_input;
    std::vector<std::uint32_t> m_events;
    std::vector<uhid_create2_req> m_creates;
    hid::RemovalSubscribers m_subscribers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace brenvo::sim::uhid::test
