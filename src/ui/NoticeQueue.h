// A poster without a window system: notices and removals wait in one queue, in posting order,
// until the user-interface thread (the command line's loop, a test) hands them to the core.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "UiPoster.h"

namespace brenvo::ui {

class CQuorlanDlg;

class CNoticeQueue final : public IUiPoster {
public:
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void PostDeviceChange(unsigned eventCode, std::string path) override;

    // Waits at most `timeout` for something to be queued; true when something is.
    bool Wait(std::chrono::milliseconds timeout);
    // Hands everything queued to `core`, oldest first, on the calling thread; what arrives
    // meanwhile is handed on too. Returns how many items were handed on.
    std::size_t Dispatch(CQuorlanDlg& core);
    // Drops what is queued (the core that would have handled it is gone).
    void Clear();

private:
    struct Item {
        bool deviceChange = false;
        unsigned message = 0;  // or the device-change event code
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        std::string path;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
};

}  // namespace brenvo::ui
