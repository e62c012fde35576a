#include "LogFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brenvo::platform {
namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

std::filesystem::path DefaultLogDirectory(std::string* error) {
    const std::filesystem::path tail = std::filesystem::path("brenvo-loader") / "logs";
    // A relative XDG_STATE_HOME is invalid and ignored, as the XDG base directories have it.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (IsAbsolute(state)) {
        return std::filesystem::path(state) / tail;
    }
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home)) {
        const struct passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (!IsAbsolute(home)) {
        if (error != nullptr) {
            *error = "neither XDG_STATE_HOME nor a home folder is known";
        }
        return {};
    }
    return std::filesystem::path(home) / ".local" / "state" / tail;
}

const char* DefaultLogDirectoryText() {
    return "$XDG_STATE_HOME/brenvo-loader/logs (by default ~/.local/state/brenvo-loader/logs)";
}

bool CLogFile::MakeFolders(const std::filesystem::path& directory, std::string& error) {
    // Each folder that is missing is made private, the state folder's parents included.
    std::filesystem::path folder;
    for (const std::filesystem::path& part : directory) {
        folder /= part;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
            continue;
        }
        // A part that exists but that this user may not look into (say "/home") gives EACCES;
        // only the last part's fault is the answer.
        if (errno == EACCES || errno == EPERM) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
        }
        error = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = directory.string() + ": not a folder";
        return false;
    }
    return true;
}

int CLogFile::OpenNew(const std::filesystem::path& path, bool& exists, std::string& error) {
    // O_EXCL: never an existing file, nor the file a link planted under the name points to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        exists = errno == EEXIST;
        error = path.string() + ": " + std::strerror(errno);
    }
    return fd;
}

long CLogFile::ProcessId() {
    return static_cast<long>(::getpid());
}

void CLogFile::Close(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace brenvo::platform
