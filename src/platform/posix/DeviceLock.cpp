#include "DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brenvo::platform {
namespace {

constexpr const char* FOLDER_NAME = "brenvo-loader";

// A folder of our own: made now with mode 0700, or found as a real folder (not a link) that
// belongs to this user and that nobody else may write into.
bool IsPrivateFolder(const std::filesystem::path& folder, std::string* error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) {
            *error = folder.string() + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 022) != 0) {
        if (error != nullptr) {
            *error = folder.string() + " is not a folder of this user's alone";
        }
        return false;
    }
    return true;
}

long ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t count = ::pread(fd, text, sizeof text - 1, 0);
    if (count <= 0) {
        return 0;
    }
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::filesystem::path CDeviceLock::Directory(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    if (runtime != nullptr && runtime[0] == '/') {
        folder = std::filesystem::path(runtime) / FOLDER_NAME;
    } else {
        folder = std::filesystem::path("/tmp") /
                 (std::string(FOLDER_NAME) + "-" + std::to_string(::getuid()));
    }
    return IsPrivateFolder(folder, error) ? folder : std::filesystem::path();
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
    // A holder that lets go removes the file; one opened just before that names a file nobody
    // will look at again, so the lock is taken once more on the file now at the path.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            attempt.refusal =
                "its lock file " + path.string() + " cannot be opened: " + std::strerror(errno);
            return attempt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            if (lockError == EWOULDBLOCK) {
                attempt.held = true;
                attempt.holderPid = ReadHolder(fd);
                attempt.refusal = attempt.holderPid > 0
                                      ? "another loader is using it (process " +
                                            std::to_string(attempt.holderPid) + ")"
                                      : "another loader is using it";
            } else {
                attempt.refusal = "its lock file " + path.string() +
                                  " cannot be locked: " + std::strerror(lockError);
            }
            ::close(fd);
            return attempt;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Without the note the lock still holds; a refused loader then names no process.
            const bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) ==
                                                              static_cast<ssize_t>(pid.size());
            (void)noted;
            attempt.lock.reset(new CDeviceLock(path, fd));
            return attempt;
        }
        ::close(fd);
    }
    attempt.refusal = "its lock file " + path.string() + " keeps changing";
    return attempt;
}

CDeviceLock::~CDeviceLock() {
    // Removed while still held, so nobody takes a lock on a file that is about to go.
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

}  // namespace brenvo::platform
