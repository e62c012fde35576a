// A stop request from the process that started this one, without a console: Windows has no
// SIGTERM, and Ctrl-Break reaches only a process on the sender's console. The parent makes an
// event of this name for the child's process id before the child runs; the child's interruption
// handler watches it, and the parent sets it to stop the child as Ctrl-C would. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace brenvo::platform::win32 {

inline std::wstring StopEventName(DWORD processId) {
    return L"Local\\brenvo-stop-" + std::to_wstring(processId);
}

}  // namespace brenvo::platform::win32
