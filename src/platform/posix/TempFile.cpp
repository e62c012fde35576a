#include "TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "WriteAll.h"

namespace brenvo::platform {
namespace {

// The temporary files alive now, so that exit() (which runs no destructors of automatic objects)
// still removes them. Never destroyed: the exit handler may run after static destructors.
struct LiveFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

LiveFiles& Live() {
    static LiveFiles* live = [] {
        auto* files = new LiveFiles;
        std::atexit([] {
            LiveFiles& all = Live();
            std::lock_guard lock(all.mutex);
            for (const std::string& path : all.paths) {
                ::unlink(path.c_str());
            }
            all.paths.clear();
        });
        return files;
    }();
    return *live;
}

void Track(const std::string& path, bool alive) {
    LiveFiles& live = Live();
    std::lock_guard lock(live.mutex);
    if (alive) {
        live.paths.insert(path);
    } else {
        live.paths.erase(path);
    }
}

}  // namespace

std::unique_ptr<CTempFile> CTempFile::Create(const std::filesystem::path& directory,
                                             const std::string& prefix, const std::string& suffix,
                                             std::string& error) {
    std::string pattern = (directory / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps makes the file with O_EXCL (never an existing file or a planted link), mode 0600,
    // under a name nobody else holds.
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    Track(pattern, true);
    return std::unique_ptr<CTempFile>(new CTempFile(pattern, fd));
}

CTempFile::CTempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

CTempFile::~CTempFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_moved) {
        ::unlink(m_path.c_str());
    }
    Track(m_path.string(), false);
}

bool CTempFile::Write(const std::uint8_t* data, std::size_t size, std::string& error) {
    if (m_fd < 0) {
        error = "the file is closed";
        return false;
    }
    return WriteAll(m_fd, data, size, &error) == size;
}

bool CTempFile::Write(const std::string& text, std::string& error) {
    return Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error);
}

bool CTempFile::Finish(std::string& error) {
    if (m_fd < 0) {
        return true;
    }
    // A full disk or a quota often shows only now, at the flush or the close.
    const bool synced = ::fsync(m_fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(m_fd) == 0;
    const int closeError = errno;
    m_fd = -1;
    if (!synced || !closed) {
        error = std::strerror(!synced ? syncError : closeError);
        return false;
    }
    return true;
}

bool CTempFile::MoveOver(const std::filesystem::path& target, std::string& error) {
    if (!Finish(error)) {
        return false;
    }
    // Private while it was being written; in place it takes the permissions of the file it
    // replaces, or those any new file of this user gets.
    struct stat replaced {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &replaced) == 0) {
        mode = replaced.st_mode & 07777;
    } else {
        // umask can only be read by setting it: for that instant a file another thread makes
        // would get no umask. The loader moves its files into place after its run, when no other
        // thread of it makes files.
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    if (::chmod(m_path.c_str(), mode) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    m_moved = true;
    Track(m_path.string(), false);
    return true;
}

}  // namespace brenvo::platform
