// Which device node a path names. The kernel hands hidraw numbers out again as soon as they are
// free: the bootloader that replaces the application-mode device is often /dev/hidrawN under the
// very name the application used. A name alone so cannot tell "the node went away" from "another
// node took its name"; the file's identity can.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace brenvo::hid {

struct NodeIdentity {
    std::uint64_t fileSystem = 0;  // st_dev: the file system holding the node
    std::uint64_t inode = 0;       // st_ino: new for every node created, even under an old name
    std::uint64_t device = 0;      // st_rdev: major and minor, reused with the number

    bool operator==(const NodeIdentity&) const = default;
};

// The identity of the node at `path` now; nothing when there is none.
std::optional<NodeIdentity> IdentityOf(const std::string& path);

// Tries to open the node for reading and writing, as hidapi will, and closes it again. Gives the
// node's identity, or the system's reason why it cannot be opened ("Permission denied"), or "not
// a device node" for anything but a character device.
struct NodeProbe {
    std::optional<NodeIdentity> identity;
    std::string failure;
};
NodeProbe ProbeNode(const std::string& path);

// The nodes that were opened, by path: lets the platform drop a removal reported for a name that
// belongs to a node opened later. A removal travels on its own (udev queues it; the /dev look-up
// runs every so often) while enumeration and opening go straight to the kernel, so a removal of
// the application-mode device can arrive after the bootloader was opened under the same name.
// Thread-safe: opening remembers on the user-interface thread, the watcher asks on its own.
class OpenedNodes {
public:
    void Remember(const std::string& path, const NodeIdentity& identity);

    // False when the node now at `path` is the one last opened under that name: the removal
    // reported for the name is then about an earlier node. True otherwise (that node is gone or
    // replaced, or nothing was opened there).
    bool RemovalConcernsCurrentNode(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, NodeIdentity> m_opened;
};

}  // namespace brenvo::hid
