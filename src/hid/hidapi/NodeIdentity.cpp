/*
 * Reads a node's identity from its file status, by name or through an open descriptor. Remember
 * keeps the latest identity for each path opened. RemovalConcernsCurrentNode compares that record
 * with what the path names now.
 */
#include "NodeIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvo::hid {
namespace {

NodeIdentity IdentityFrom(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_rdev)};
}

}  // namespace

std::optional<NodeIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return IdentityFrom(status);
}

NodeProbe ProbeNode(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return {std::nullopt, std::strerror(errno)};
    }
    struct stat status {};
    NodeProbe probe;
    // Asks the open descriptor, not the path, so the identity is that of the node just opened even
    // if the name changes hands meanwhile.
    if (fstat(fd, &status) != 0) {
        probe.failure = std::strerror(errno);
    } else if (!S_ISCHR(status.st_mode)) {
        // hidapi 0.13 frees garbage when asked to open a file that is no device.
        probe.failure = "not a device node";
    } else {
        probe.identity = IdentityFrom(status);
    }
    close(fd);
    return probe;
}

void OpenedNodes::Remember(const std::string& path, const NodeIdentity& identity) {
    std::lock_guard lock(m_mutex);
    m_opened[path] = identity;
}

bool OpenedNodes::RemovalConcernsCurrentNode(const std::string& path) const {
    const std::optional<NodeIdentity> now = IdentityOf(path);
    if (!now) {
        return true;
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_opened.find(path);
    // If inode 41 was remembered and the path still names it, the answer is false; if it now names
    // 57, true.
    return it == m_opened.end() || it->second != *now;
}

}  // namespace brenvo::hid
