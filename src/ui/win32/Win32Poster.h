// The poster of the Win32 window: what the engine's worker and the HID platform's removal thread
// report travels to the user-interface thread as one posted window message per notice, so that it
// is handled there in the order it was posted, between clicks and ticks.
//
// A removal's path does not fit in a message's two parameters, so the poster keeps every notice's
// content in a queue of its own, in posting order, and posts one NOTICE_MESSAGE for each; the
// window takes the oldest for each message it receives. Appending and posting happen under one
// lock, so the queue's order is the message queue's order; a notice whose message could not be
// posted (the window is gone) is taken out again at once. What is left when the poster goes (the
// window closed first) goes with it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "QuorlanDlg.h"
#include "UiPoster.h"

// After our headers: they keep names that <windows.h> has as macros.
#include <windows.h>

namespace brenvo::ui::win32 {

// In the application's range: the dialog manager gives the first numbers of WM_USER's range
// meanings of its own (DM_GETDEFID, DM_SETDEFID, DM_REPOSITION).
inline constexpr UINT NOTICE_MESSAGE = WM_APP + 1;

class CWin32Poster final : public IUiPoster {
public:
    // `window` receives NOTICE_MESSAGE and hands it to Deliver.
    explicit CWin32Poster(HWND window) : m_window(window) {}

    // Any thread; never waits for the window's thread.
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void PostDeviceChange(unsigned eventCode, std::string path) override;

    // On the window's thread, for a NOTICE_MESSAGE it received: hands the oldest notice to
    // `receiver` (HandleNotice or OnDeviceChange, as the core has them). False when there is none.
    template <class Receiver>
    bool Deliver(Receiver& receiver) {
        std::optional<Item> item = TakeOldest();
        if (!item) {
            return false;
        }
        if (item->deviceChange) {
            DeviceChangeNotice notice;  // of a device interface
            notice.name = item->path;
            receiver.OnDeviceChange(item->message, &notice);
        } else {
            receiver.HandleNotice(item->message, item->wParam, item->lParam);
        }
        return true;
    }

    // Notices posted and not yet delivered.
    std::size_t Pending() const;

private:
    struct Item {
        bool deviceChange = false;
        unsigned message = 0;  // or the device-change event code
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        std::string path;
    };
    void Post(Item item);
    std::optional<Item> TakeOldest();

    const HWND m_window;
    mutable std::mutex m_mutex;
    std::deque<Item> m_items;
};

}  // namespace brenvo::ui::win32
