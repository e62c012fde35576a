// Writes a whole byte run to a file descriptor, the way the tools write the images they make.
// POSIX only: included by the tools that write files, never by the portable core.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace brenvo {

// Writes `size` bytes, going on after partial writes and interrupted calls. Returns how many were
// written: `size`, or fewer when a write failed (errno says why) or took no bytes (errno 0).
inline std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, size - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = 0;
            }
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    return written;
}

}  // namespace brenvo
