/*
 * Hands notices from posting threads to the thread that calls Dispatch. The mutex guards the
 * queue, and each post wakes waiters.
 */
#include "NoticeQueue.h"

#include "QuorlanDlg.h"

namespace brenvo::ui {

void CNoticeQueue::PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(m_mutex);
    // For a reply, lParam is an address that HandleNotice reads through later, so its bytes must
    // still exist at dispatch.
    m_items.push_back({false, message, wParam, lParam, {}});
    m_changed.notify_all();
}

void CNoticeQueue::PostDeviceChange(unsigned eventCode, std::string path) {
    std::lock_guard lock(m_mutex);
    m_items.push_back({true, eventCode, 0, 0, std::move(path)});
    m_changed.notify_all();
}

bool CNoticeQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate covers items queued before the wait and spurious wake-ups.
    return m_changed.wait_for(lock, timeout, [&] { return !m_items.empty(); });
}

std::size_t CNoticeQueue::Dispatch(CQuorlanDlg& core) {
    std::size_t handed = 0;
    for (;;) {
        Item item;
        {
            // The lock is released before the core is called, so a handler can post again without
            // deadlock.
            std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                return handed;
            }
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        ++handed;
        if (item.deviceChange) {
            const DeviceChangeNotice notice{DEVICE_TYPE_INTERFACE, item.path};
            core.OnDeviceChange(item.message, &notice);
        } else {
            core.HandleNotice(item.message, item.wParam, item.lParam);
        }
    }
}

void CNoticeQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
}

}  // namespace brenvo::ui
