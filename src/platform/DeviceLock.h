// One loader per device. Two loaders on one device interleave their requests, and each takes the
// other's replies as its own: a device half erased by one and "verified" by the other. Whoever
// opens a device first holds its lock until it lets the device go; anyone else is refused and
// told which process holds it.
//
// The lock is a file per device in the user's runtime directory ($XDG_RUNTIME_DIR, else a
// private folder in /tmp; on Windows the user's temporary folder), named from the device's key,
// held by the system's file lock and so released by the system when the holder dies, however it
// ends. The file says the holder's process id.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace brenvo::platform {

class CDeviceLock {
public:
    struct Attempt {
        std::unique_ptr<CDeviceLock> lock;  // null: not taken
        bool held = false;                  // another loader holds it
        long holderPid = 0;                 // that loader's process (0: not known)
        std::string refusal;                // why it was not taken, as a sentence's end
    };

    // Takes the lock for `key` (a device path, or whatever names one device) without waiting.
    static Attempt Acquire(const std::string& key);

    // Releases the lock and removes its file.
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    // The folder the lock files are in; empty when there is none this user may use.
    static std::filesystem::path Directory(std::string* error = nullptr);
    // The lock file of `key` in `directory`: the key with everything but letters, digits, '.',
    // '_' and '-' written as %XX.
    static std::filesystem::path FileFor(const std::filesystem::path& directory,
                                         const std::string& key);

private:
    CDeviceLock(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    std::filesystem::path m_path;
    int m_fd = -1;
};

}  // namespace brenvo::platform
