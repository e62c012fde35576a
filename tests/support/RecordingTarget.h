// A notice target that records what the engine posts, for tests on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <vector>

#include "NoticeTarget.h"

namespace brenvo::test {

struct Notice {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::vector<std::uint8_t> data;  // the first bytes lParam pointed to, copied when posted
    bool operator==(const Notice& other) const {
        return message == other.message && wParam == other.wParam;
    }
};

inline void PrintTo(const Notice& notice, std::ostream* out) {
    *out << "{message 0x" << std::hex << notice.message << std::dec << ", wParam " << notice.wParam
         << "}";
}

class RecordingTarget final : public INoticeTarget {
public:
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        Notice notice{message, wParam, lParam, {}};
        if (lParam != 0) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(lParam);
            notice.data.assign(data, data + 16);
        }
        std::lock_guard lock(m_mutex);
        m_notices.push_back(std::move(notice));
        m_changed.notify_all();
    }

    void Clear() {
        std::lock_guard lock(m_mutex);
        m_notices.clear();
    }

    std::vector<Notice> Notices() const {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

    // Waits until at least `count` notices have come; returns them.
    std::vector<Notice> WaitFor(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_notices.size() >= count; });
        return m_notices;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

}  // namespace brenvo::test
