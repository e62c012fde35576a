/*
 * Both post methods fill an Item and hand it to Post, which queues it and wakes the window;
 * Deliver, on the window's thread, gets the items back one at a time through TakeOldest.
 */
#include "Win32Poster.h"

#include <utility>

namespace brenvo::ui::win32 {

void CWin32Poster::PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    Post({false, message, wParam, lParam, {}});
}

void CWin32Poster::PostDeviceChange(unsigned eventCode, std::string path) {
    Post({true, eventCode, 0, 0, std::move(path)});
}

void CWin32Poster::Post(Item item) {
    // PostMessageW only queues: holding the lock over it keeps the two queues in one order.
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    if (!PostMessageW(m_window, NOTICE_MESSAGE, 0, 0)) {
        // The lock is still held, so the back is the item pushed above, not another thread's.
        m_items.pop_back();
    }
}

std::optional<CWin32Poster::Item> CWin32Poster::TakeOldest() {
    std::lock_guard lock(m_mutex);
    if (m_items.empty()) {
        return std::nullopt;
    }
    Item item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

std::size_t CWin32Poster::Pending() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

}  // namespace brenvo::ui::win32
