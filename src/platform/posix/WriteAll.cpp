#include "WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvo::platform {

std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string* error) {
    std::size_t written = 0;
    while (written < size) {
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

int OpenForWriting(const std::filesystem::path& path, std::string& error) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        }
    }
}

void CloseWritten(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace brenvo::platform
