// Made with CREATE_NEW (never an existing file or a planted link). Who may read it is the folder's
// access list: the user's local application data lets in that user (and administrators) alone.
#include "LogFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {
namespace {

using win32::SystemErrorText;
using win32::Utf8FromWide;

// Asks twice: without a buffer the call returns the size with the terminating null, with one the
// length without it. A value of 4 characters gives 5, then 4. An unset variable gives an empty
// string.
std::wstring Environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    // A length not below the size means the variable grew between the two calls and the buffer was
    // not filled, so the result is empty.
    value.resize(length < size ? length : 0);
    return value;
}

std::string Name(const std::filesystem::path& path) {
    return Utf8FromWide(path.c_str());
}

}  // namespace

// Takes the environment variable first and asks the shell only when that is unset or not absolute,
// since a relative path would depend on the current directory. When neither serves, returns an
// empty path; `error` may be null.
std::filesystem::path DefaultLogDirectory(std::string* error) {
    const std::filesystem::path tail = std::filesystem::path(L"brenvo-loader") / L"logs";
    std::filesystem::path local(Environment(L"LOCALAPPDATA"));
    if (!local.is_absolute()) {
        PWSTR known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
            local = known;
        }
        // Needed whether the call succeeded or not; null is accepted, and `local` already has its
        // own copy of the text.
        CoTaskMemFree(known);
    }
    if (!local.is_absolute()) {
        if (error != nullptr) {
            *error = "the user's local application data folder is unknown";
        }
        return {};
    }
    return local / tail;
}

const char* DefaultLogDirectoryText() {
    return "%LOCALAPPDATA%\\brenvo-loader\\logs";
}

// Makes each level from the root down: for C:\a\b first C:\a, then C:\a\b. Levels that exist are
// passed over, and those made before a failure stay.
bool CLogFile::MakeFolders(const std::filesystem::path& directory, std::string& error) {
    std::filesystem::path folder;
    for (const std::filesystem::path& part : directory) {
        folder /= part;
        // "C:" and "\" of "C:\..." are no folders to make.
        if (folder == directory.root_path() || folder == directory.root_name()) {
            continue;
        }
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Name(folder) + ": " + SystemErrorText(GetLastError());
            return false;
        }
    }
    // A plain file of the same name also reports "already exists" above, so the last level is
    // checked to be a folder.
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = Name(directory) + ": not a folder";
        return false;
    }
    return true;
}

// Returns a descriptor for the caller to close, or -1. `exists` is written only when the creation
// fails, and tells a name already taken from other errors.
int CLogFile::OpenNew(const std::filesystem::path& path, bool& exists, std::string& error) {
    // Readers may look while it is written; nobody may remove it while this run writes it.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD createError = GetLastError();
        exists = createError == ERROR_FILE_EXISTS || createError == ERROR_ALREADY_EXISTS;
        error = Name(path) + ": " + SystemErrorText(createError);
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_APPEND);
    if (fd < 0) {
        CloseHandle(file);
        // Deleting comes after the close: the handle does not share deletion, so the file could
        // not be removed while it is open.
        DeleteFileW(path.c_str());
        error = Name(path) + ": the file cannot be given a descriptor";
    }
    return fd;
}

long CLogFile::ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

// Ignores a negative descriptor, so the result of a failed OpenNew may be passed.
void CLogFile::Close(int fd) {
    if (fd >= 0) {
        _close(fd);
    }
}

}  // namespace brenvo::platform
