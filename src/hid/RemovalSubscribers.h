// The receivers of removal notices that a HID platform keeps, shared by every implementation of
// the seam. Thread-safe; delivery and removal take the same lock, so once Remove returns the
// receiver is not running and is never called again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "HidPlatform.h"

namespace brenvo::hid {

class RemovalSubscribers {
public:
    // Returns the token for Remove, never 0.
    std::uint64_t Add(RemovalReceiver receiver) {
        std::lock_guard lock(m_mutex);
        m_receivers.emplace(++m_lastToken, std::move(receiver));
        return m_lastToken;
    }

    // Unknown tokens (0 included) are ignored. The receiver is released after the lock, so its
    // captures are not destroyed while other receivers wait.
    void Remove(std::uint64_t token) {
        RemovalReceiver released;
        std::lock_guard lock(m_mutex);
        auto it = m_receivers.find(token);
        if (it != m_receivers.end()) {
            released = std::move(it->second);
            m_receivers.erase(it);
        }
    }

    void Deliver(unsigned eventCode, const std::string& path) {
        std::lock_guard lock(m_mutex);
        for (auto& [token, receiver] : m_receivers) {
            receiver(eventCode, path);
        }
    }

private:
    std::mutex m_mutex;
    std::map<std::uint64_t, RemovalReceiver> m_receivers;
    std::uint64_t m_lastToken = 0;
};

}  // namespace brenvo::hid
