// Ctrl-C, Ctrl-Break, the console window's closing, log-off and shutdown. The console calls the
// handler on a thread of its own; for a closing console (and log-off, shutdown) the process is
// ended as soon as the handler returns, so the handler waits there while the run stops by itself:
// the process ends when main returns, and the system's own limit (some seconds) bounds the wait.
// A write to a pipe whose reader has gone fails with an error on Windows and ends nothing.
#include "Interruption.h"

#include <windows.h>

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

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers() {
    static const bool installed = SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
    (void)installed;
    return g_interrupted;
}

}  // namespace brenvo::platform
