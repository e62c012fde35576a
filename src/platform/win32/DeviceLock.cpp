// The lock file is held by LockFileEx on a byte far beyond its text, so that a refused loader can
// still read the holder's process id (a locked range cannot be read on Windows). The system
// releases the lock when the holder's handle closes, however the process ends.
#include "DeviceLock.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {
namespace {

using win32::SystemErrorText;

constexpr const wchar_t* FOLDER_NAME = L"brenvo-loader";
constexpr DWORD LOCKED_OFFSET_HIGH = 0x40000000;  // the locked byte: far past any text
constexpr int OPEN_TRIES = 8;

long ReadHolder(HANDLE file) {
    char text[32] = {};
    DWORD count = 0;
    OVERLAPPED at{};
    if (!ReadFile(file, text, sizeof text - 1, &count, &at) || count == 0) {
        return 0;
    }
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::filesystem::path CDeviceLock::Directory(std::string* error) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        if (error != nullptr) {
            *error = "the temporary folder is unknown";
        }
        return {};
    }
    // The temporary folder is the user's own (under the profile), and so is this one in it.
    const std::filesystem::path folder = std::filesystem::path(temp) / FOLDER_NAME;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error != nullptr) {
            *error = win32::Utf8FromWide(folder.c_str()) + ": " + SystemErrorText(GetLastError());
        }
        return {};
    }
    return folder;
}

CDeviceLock::Attempt CDeviceLock::Acquire(const std::string& key) {
    Attempt attempt;
    std::string error;
    const std::filesystem::path directory = Directory(&error);
    if (directory.empty()) {
        attempt.refusal = "no folder for its lock file: " + error;
        return attempt;
    }
    const std::filesystem::path path = FileFor(directory, key);
    const std::string name = win32::Utf8FromWide(path.c_str());
    for (int round = 0; round < OPEN_TRIES; ++round) {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // A holder that lets go deletes the file; until its handle is closed the name cannot
            // be opened (access denied), and a moment later it can be made anew.
            if (GetLastError() == ERROR_ACCESS_DENIED && round + 1 < OPEN_TRIES) {
                Sleep(10);
                continue;
            }
            attempt.refusal =
                "its lock file " + name + " cannot be opened: " + SystemErrorText(GetLastError());
            return attempt;
        }
        OVERLAPPED at{};
        at.OffsetHigh = LOCKED_OFFSET_HIGH;
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const DWORD lockError = GetLastError();
            if (lockError == ERROR_LOCK_VIOLATION || lockError == ERROR_IO_PENDING) {
                attempt.held = true;
                attempt.holderPid = ReadHolder(file);
                attempt.refusal = attempt.holderPid > 0
                                      ? "another loader is using it (process " +
                                            std::to_string(attempt.holderPid) + ")"
                                      : "another loader is using it";
            } else {
                attempt.refusal =
                    "its lock file " + name + " cannot be locked: " + SystemErrorText(lockError);
            }
            CloseHandle(file);
            return attempt;
        }
        const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
        DWORD written = 0;
        OVERLAPPED start{};
        // Without the note the lock still holds; a refused loader then names no process.
        if (WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, &start)) {
            SetFilePointer(file, static_cast<LONG>(pid.size()), nullptr, FILE_BEGIN);
            SetEndOfFile(file);
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
        if (fd < 0) {
            CloseHandle(file);
            attempt.refusal = "its lock file " + name + " cannot be given a descriptor";
            return attempt;
        }
        attempt.lock.reset(new CDeviceLock(path, fd));
        return attempt;
    }
    attempt.refusal = "its lock file " + name + " keeps changing";
    return attempt;
}

CDeviceLock::~CDeviceLock() {
    // Deleted while still held, so nobody takes a lock on a file that is about to go.
    DeleteFileW(m_path.c_str());
    _close(m_fd);
}

}  // namespace brenvo::platform
