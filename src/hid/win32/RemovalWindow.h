// Where the Win32 platform hears of removals: a message-only window on a thread of its own,
// registered for the device-change notices of the HID interface class. The system sends those
// only to a window (or a service), and a window gets its messages only on the thread that made
// it; the platform's callers have no message loop of ours, so the window brings its own.
#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace brenvo::hid::win32 {

// The window class of the message-only window; a test finds the window by it.
inline constexpr const wchar_t* REMOVAL_WINDOW_CLASS = L"BrenvoHidRemovalWindow";

class CRemovalWindow {
public:
    // Called on the window's thread with the device-change event code and the interface path
    // (UTF-8) of every interface notice but an arrival.
    using OnNotice = std::function<void(unsigned eventCode, const std::string& path)>;

    CRemovalWindow(const GUID& interfaceClass, OnNotice onNotice);
    // Destroys the window and joins its thread; once this returns, OnNotice is not called again.
    ~CRemovalWindow();
    CRemovalWindow(const CRemovalWindow&) = delete;
    CRemovalWindow& operator=(const CRemovalWindow&) = delete;

    // Makes the window and registers it; later calls do nothing. Returns when the registration is
    // in place (so no removal after it is missed) or has failed.
    void Start();

    // Empty while notices come (or before Start); otherwise why they cannot.
    std::string Failure() const;

private:
    void Run(std::promise<void>* started);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const GUID m_interfaceClass;
    const OnNotice m_onNotice;
    std::mutex m_startMutex;
    bool m_started = false;
    std::thread m_thread;
    HWND m_window = nullptr;  // set by the thread before Start returns
    mutable std::mutex m_failureMutex;
    std::string m_failure;
};

}  // namespace brenvo::hid::win32
