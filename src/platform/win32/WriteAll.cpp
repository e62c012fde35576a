#include "WriteAll.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {

std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string* error) {
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            *error = "not an open file";
        }
        return 0;
    }
    std::size_t written = 0;
    while (written < size) {
        // WriteFile takes at most 4 GiB less one byte per call.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 0x40000000));
        DWORD count = 0;
        if (!WriteFile(file, data + written, chunk, &count, nullptr) || count == 0) {
            if (error != nullptr) {
                *error = count == 0 && GetLastError() == ERROR_SUCCESS
                             ? "the file took no more bytes"
                             : win32::SystemErrorText(GetLastError());
            }
            break;
        }
        written += count;
    }
    return written;
}

OpenOutcome OpenForWriting(const std::filesystem::path& path, int& fd, std::string& error,
                           std::chrono::milliseconds, const std::atomic<bool>*) {
    // The path is already UTF-16: any name opens. Shared for reading and writing, so that a
    // reader may follow the file as it grows.
    fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error = std::strerror(errno);
        return OpenOutcome::FAILED;
    }
    return OpenOutcome::OPENED;
}

void CloseWritten(int fd) {
    if (fd >= 0) {
        _close(fd);
    }
}

}  // namespace brenvo::platform
