// Windows names are UTF-16: the UTF-8 text converts both ways, so any name opens.
#include "FileNames.h"

#include <windows.h>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {

std::filesystem::path PathFromName(const std::string& name) {
    return std::filesystem::path(win32::WideFromUtf8(name));
}

std::string NameFromPath(const std::filesystem::path& path) {
    return win32::Utf8FromWide(path.native().c_str(), static_cast<int>(path.native().size()));
}

bool IsDevice(const std::filesystem::path& path) {
    // Opened for no access at all, which neither reads nor writes a device; a folder opens only
    // with backup semantics, and is a disk object like a file.
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace brenvo::platform
