// A console is a terminal; a pipe, a file or the NUL device is not (the C runtime's _isatty
// takes NUL for one).
#include "Terminal.h"

#include <windows.h>

namespace brenvo::platform {
namespace {

HANDLE Handle(StdStream stream) {
    return GetStdHandle(stream == StdStream::OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool IsTerminal(StdStream stream) {
    DWORD mode = 0;
    const HANDLE handle = Handle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

bool EnableEscapes(StdStream stream) {
    if (!IsTerminal(stream)) {
        return false;
    }
    const HANDLE handle = Handle(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
        return false;
    }
    // Consoles before Windows 10 refuse the mode: then the progress line is drawn without escapes.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace brenvo::platform
