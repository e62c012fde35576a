#include "FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

#include "FileNames.h"

namespace brenvo {
namespace {

// The file is opened, and looked at, through the name the platform makes of the UTF-8 text: on
// Windows the UTF-16 name, so that any name opens (the narrow calls there take the ANSI code page
// and cannot name every file), with 64-bit sizes, so that a file of 4 GiB or more is not taken
// for a small one.
#ifdef _WIN32
using Status = struct _stat64;

int OpenByName(const std::string& name) {
    return ::_wopen(platform::PathFromName(name).c_str(), _O_RDONLY | _O_BINARY);
}
int StatusByName(const std::string& name, Status& status) {
    return ::_wstat64(platform::PathFromName(name).c_str(), &status);
}
int StatusOf(int fd, Status& status) {
    return ::_fstat64(fd, &status);
}
#else
using Status = struct stat;

int OpenByName(const std::string& name) {
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise, before fstat could
    // say what it is. It changes nothing for a regular file's reads.
    return ::open(platform::PathFromName(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
int StatusByName(const std::string& name, Status& status) {
    return ::stat(platform::PathFromName(name).c_str(), &status);
}
int StatusOf(int fd, Status& status) {
    return ::fstat(fd, &status);
}
#endif

std::string SizeText(std::uint64_t bytes) {
    if (bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// What a file that is not a regular one is, in a few words.
std::string KindOf(const Status& status) {
    if (S_ISDIR(status.st_mode)) {
        return "it is a directory";
    }
#ifndef _WIN32
    if (S_ISFIFO(status.st_mode)) {
        return "it is a FIFO (named pipe), not a regular file";
    }
    if (S_ISSOCK(status.st_mode)) {
        return "it is a socket, not a regular file";
    }
    if (S_ISBLK(status.st_mode)) {
        return "it is a block device, not a regular file";
    }
#endif
    if (S_ISCHR(status.st_mode)) {
        return "it is a character device, not a regular file";
    }
    return "it is not a regular file";
}

FileRead Refuse(std::string error) {
    FileRead read;
    read.error = std::move(error);
    return read;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

FileRead ReadWholeFile(const std::string& path, std::uint64_t limit) {
    const Descriptor file(OpenByName(path));
    if (file.Get() < 0) {
        // Opening a directory for reading fails on some systems (Windows among them): say what
        // it is all the same.
        const int reason = errno;
        Status status{};
        if (StatusByName(path, status) == 0 && !S_ISREG(status.st_mode)) {
            return Refuse(KindOf(status));
        }
        return Refuse(std::string("cannot open it: ") + std::strerror(reason));
    }
    Status status{};
    if (StatusOf(file.Get(), status) != 0) {
        return Refuse(std::string("cannot read it: ") + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return Refuse(KindOf(status));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) {
        return Refuse("it is " + std::to_string(size) + " bytes, more than the " + SizeText(limit) +
                      " a firmware file can be");
    }
    FileRead read;
    read.bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t block[65536];
    for (;;) {
        const auto count = ::read(file.Get(), block, static_cast<unsigned>(sizeof block));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return Refuse(std::string("cannot read it: ") + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        // A file that grows while it is read stops at the limit all the same.
        if (read.bytes.size() + static_cast<std::size_t>(count) > limit) {
            return Refuse("it grew past the " + SizeText(limit) +
                          " a firmware file can be while it was read");
        }
        read.bytes.insert(read.bytes.end(), block, block + count);
    }
    read.ok = true;
    return read;
}

}  // namespace brenvo
