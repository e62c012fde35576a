/*
 * Runs a hidden window on its own thread and turns the system's device-change messages into
 * callbacks. Start launches the thread and waits until Run has either registered for notices or
 * stored a failure. WindowProc then finds its object through the window's user data and passes the
 * event code and path on. Destruction posts a close, which ends the message loop and lets the
 * thread be joined.
 */
#include "RemovalWindow.h"

#include <dbt.h>

#include "win32/SystemErrorText.h"

namespace brenvo::hid::win32 {
namespace {

using brenvo::win32::SystemErrorText;
using brenvo::win32::Utf8FromWide;

// Pauses come between tries only, so Start can be held up for about 9 seconds by them.
constexpr int WINDOW_ATTEMPTS = 10;
constexpr DWORD WINDOW_RETRY_PAUSE_MS = 1000;

// The interface path of a device-interface notice, or nothing when the notice is of another kind.
bool InterfacePath(LPARAM lParam, std::string& path) {
    // The common header is read first, since only its type tells whether the larger structure may
    // be read.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return false;
    }
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    // The name runs to the end of the notice; dbch_size bounds it, in case it lacks its 0.
    const std::size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // Without this check the unsigned subtraction below would wrap to a huge length.
    if (header->dbch_size < offset) {
        return false;
    }
    // Counted in characters, not bytes: the name starts at byte 28, so a 128-byte notice has room
    // for (128 - 28) / 2 = 50.
    const std::size_t room = (header->dbch_size - offset) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < room && notice->dbcc_name[length] != L'\0') {
        ++length;
    }
    path = Utf8FromWide(notice->dbcc_name, static_cast<int>(length));
    return true;
}

}  // namespace

CRemovalWindow::CRemovalWindow(const GUID& interfaceClass, OnNotice onNotice)
    : m_interfaceClass(interfaceClass), m_onNotice(std::move(onNotice)) {}

// Posts WM_CLOSE instead of destroying the window here, because only the thread that made a window
// may destroy it. A null m_window means Run has already given up, and the join just collects the
// thread.
CRemovalWindow::~CRemovalWindow() {
    std::lock_guard lock(m_startMutex);
    if (m_thread.joinable()) {
        if (m_window != nullptr) {
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        }
        m_thread.join();
    }
}

void CRemovalWindow::Start() {
    std::lock_guard lock(m_startMutex);
    if (m_started) {
        return;
    }
    m_started = true;
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    // The thread borrows the local promise, so Start must not return before the wait below has
    // ended.
    m_thread = std::thread([this, &started] { Run(&started); });
    ready.wait();
}

std::string CRemovalWindow::Failure() const {
    std::lock_guard lock(m_failureMutex);
    return m_failure;
}

// Every way out of the setup must set the promise once, or Start would wait forever.
void CRemovalWindow::Run(std::promise<void>* started) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CRemovalWindow::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = REMOVAL_WINDOW_CLASS;
    // A second platform in the process finds the class registered already.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::lock_guard lock(m_failureMutex);
        m_failure = "the device-change window cannot be made: " + SystemErrorText(GetLastError());
        started->set_value();
        return;
    }
    // Under Wine a process's first window can fail, without an error code, while the desktop
    // process it needs is still starting on a busy machine; a later try then succeeds.
    HWND window = nullptr;
    for (int attempt = 0; attempt < WINDOW_ATTEMPTS && window == nullptr; ++attempt) {
        if (attempt > 0) {
            Sleep(WINDOW_RETRY_PAUSE_MS);
        }
        // The last argument reaches WindowProc in WM_NCCREATE, which is how the static procedure
        // learns its object.
        window = CreateWindowExW(0, REMOVAL_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, instance, this);
    }
    if (window == nullptr) {
        std::lock_guard lock(m_failureMutex);
        m_failure = "the device-change window cannot be made: " + SystemErrorText(GetLastError());
        started->set_value();
        return;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = m_interfaceClass;
    const HDEVNOTIFY registration =
        RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration == nullptr) {
        std::lock_guard lock(m_failureMutex);
        m_failure =
            "device-change notices cannot be registered: " + SystemErrorText(GetLastError());
        // Comes after the error text is taken, as it could change the last error. m_window is
        // still null here, so the destructor posts nothing to this window.
        DestroyWindow(window);
        started->set_value();
        return;
    }
    // Stored before the promise is set, so whoever returns from Start sees the handle without a
    // lock of its own.
    m_window = window;
    started->set_value();  // `started` is gone after this

    MSG message;
    // Ends on 0, which is WM_QUIT, and also on -1, which is an error.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    UnregisterDeviceNotification(registration);
}

LRESULT CALLBACK CRemovalWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    // Stores the object and then falls through to DefWindowProcW, whose result lets the creation
    // go on.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CRemovalWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_DEVICECHANGE: {
            std::string path;
            // InterfacePath comes last, so arrivals are dropped before their path is converted.
            if (self != nullptr && wParam != DBT_DEVICEARRIVAL && InterfacePath(lParam, path)) {
                self->m_onNotice(static_cast<unsigned>(wParam), path);
            }
            // TRUE also grants a request to remove a device, so this window never blocks one.
            return TRUE;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        // Ends the loop in Run; destroying the window alone would leave the thread waiting for
        // messages.
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace brenvo::hid::win32
