/*
 * Writes text to the process's own standard stream if that handle is usable, and otherwise borrows
 * the console of the parent process. Both routes end in one helper, which converts to UTF-16 for a
 * console and passes the UTF-8 bytes unchanged to a file or pipe. A false result may follow a
 * partial write.
 */
#include "ConsoleText.h"

#include "WideText.h"

#include <windows.h>

namespace brenvo::ui::win32 {
namespace {

bool LeadsSomewhere(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool WriteWhole(HANDLE handle, const std::string& text) {
    DWORD mode = 0;
    // Succeeds only for a console handle, which is how a console is told from a file or pipe.
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        const std::wstring wide = Widen(text);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                               &written, nullptr) ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    // One call may take only part of the text, so the loop goes on from done. A successful call
    // that wrote nothing counts as failure, or the loop would never end.
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool WriteToConsole(const std::string& text, Stream stream) {
    const HANDLE output =
        GetStdHandle(stream == Stream::STANDARD_OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (LeadsSomewhere(output)) {
        return WriteWhole(output, text);
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    // The handle fetched above leads nowhere, so the console just attached is opened by name.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool written = WriteWhole(console, text);
    CloseHandle(console);
    return written;
}

}  // namespace brenvo::ui::win32
