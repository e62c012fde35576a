/*
 * Opens an output path, writes a whole buffer to a descriptor and closes it. OpenForWriting
 * retries a FIFO that has no reader until one appears, the patience runs out or the caller's flag
 * is set. The descriptor it hands out is switched back to blocking, which WriteAll relies on to
 * wait for a slow reader.
 */
#include "WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace brenvo::platform {

// A result below size means failure; error, if given, then holds the reason.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string* error) {
    std::size_t written = 0;
    while (written < size) {
        // A write may take only a part: after 4096 of 10000 bytes, the next starts at offset 4096
        // with 5904 left.
        const ssize_t count = ::write(fd, data + written, size - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (error != nullptr) {
                *error = count == 0 ? "the file took no more bytes" : std::strerror(errno);
            }
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    return written;
}

OpenOutcome OpenForWriting(const std::filesystem::path& path, int& fd, std::string& error,
                           std::chrono::milliseconds patience,
                           const std::atomic<bool>* interrupted) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // O_NONBLOCK: a FIFO without a reader fails at once with ENXIO instead of holding the
        // open; a regular file ignores it.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0) {
            // The writes block again: a reader that is slow for a moment is no failure.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags != -1) {
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            }
            return OpenOutcome::OPENED;
        }
        const int reason = errno;
        // Looked at before the EINTR retry, so a signal that set the flag ends the wait.
        if (interrupted != nullptr && interrupted->load()) {
            return OpenOutcome::INTERRUPTED;
        }
        if (reason == EINTR) {
            continue;
        }
        if (reason != ENXIO) {
            error = std::strerror(reason);
            return OpenOutcome::FAILED;
        }
        // Checked after the attempt, so even zero patience tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "no reader opened it";
            return OpenOutcome::NO_READER;
        }
        std::this_thread::sleep_for(READER_POLL);
    }
}

void CloseWritten(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace brenvo::platform
