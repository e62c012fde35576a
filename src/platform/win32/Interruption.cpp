// Ctrl-C, Ctrl-Break, the console window's closing, log-off and shutdown. The console calls the
// handler on a thread of its own; for a closing console (and log-off, shutdown) the process is
// ended as soon as the handler returns, so the handler waits there while the run stops by itself:
// the process ends when main returns, and the system's own limit (some seconds) bounds the wait.
// A write to a pipe whose reader has gone fails with an error on Windows and ends nothing.
//
// A process started by brenvo-flash (one per device) is also stopped through the event its parent
// made for it (win32/StopEvent.h), which works without a console.
#include "Interruption.h"

#include <windows.h>

#include "win32/StopEvent.h"

namespace brenvo::platform {
namespace {

std::atomic<bool> g_interrupted{false};

constexpr DWORD CLOSE_GRACE_MS = 10'000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_interrupted.store(true);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_interrupted.store(true);
            Sleep(CLOSE_GRACE_MS);
            return TRUE;
        default:
            return FALSE;
    }
}

void CALLBACK OnStopEvent(void*, BOOLEAN) {
    g_interrupted.store(true);
}

// Watches the parent's stop event, when there is one; it stays open for the process's life.
void WatchStopEvent() {
    const HANDLE event =
        OpenEventW(SYNCHRONIZE, FALSE, win32::StopEventName(GetCurrentProcessId()).c_str());
    if (event == nullptr) {
        return;  // not started by brenvo-flash
    }
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, event, &OnStopEvent, nullptr, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        CloseHandle(event);
    }
}

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers() {
    static const bool installed = [] {
        WatchStopEvent();
        return SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
    }();
    (void)installed;
    return g_interrupted;
}

}  // namespace brenvo::platform
