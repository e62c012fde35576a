// Removals seen by looking at the device directory: a hidraw node that is no longer there, or whose
// identity changed because its number went to another device between two looks.
#include <filesystem>
#include <map>

#include "LinuxWatch.h"
#include "NodeIdentity.h"

namespace brenvo::hid {
namespace {

using Nodes = std::map<std::string, NodeIdentity>;

// False with `failure` set when the directory cannot be listed: then nothing is known, and taking
// every node for removed would be a lie.
bool ListHidrawNodes(const std::string& directory, Nodes& nodes, std::string& failure) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().rfind("hidraw", 0) != 0) {
            continue;
        }
        const std::string path = it->path().string();
        if (const std::optional<NodeIdentity> identity = IdentityOf(path)) {
            nodes.emplace(path, *identity);
        }  // gone between the listing and the look: absent
    }
    if (error) {
        failure = "cannot list " + directory + ": " + error.message();
        return false;
    }
    return true;
}

class DeviceDirectoryWatch final : public LinuxWatch {
public:
    DeviceDirectoryWatch(std::string directory, std::chrono::milliseconds interval, Nodes present)
        : m_directory(std::move(directory)), m_interval(interval), m_present(std::move(present)) {}

    std::string Run(int stopEvent, const RemovalWatcher::OnRemoved& onRemoved) override {
        pollfd stop = {stopEvent, POLLIN, 0};
        for (;;) {
            const int woken = PollThroughSignals(&stop, 1, m_interval);
            if (woken < 0) {
                return ErrnoText("waiting to look at " + m_directory);
            }
            if (woken > 0) {
                return {};
            }
            Nodes now;
            std::string failure;
            if (!ListHidrawNodes(m_directory, now, failure)) {
                return failure;
            }
            for (const auto& [path, identity] : m_present) {
                const auto it = now.find(path);
                if (it == now.end() || it->second != identity) {
                    onRemoved(path);
                }
            }
            m_present = std::move(now);
        }
    }

private:
    const std::string m_directory;
    const std::chrono::milliseconds m_interval;
    Nodes m_present;
};

}  // namespace

std::unique_ptr<LinuxWatch> MakeDeviceDirectoryWatch(const std::string& directory,
                                                     std::chrono::milliseconds interval,
                                                     std::string& failure) {
    Nodes present;
    if (!ListHidrawNodes(directory, present, failure)) {
        return nullptr;
    }
    return std::make_unique<DeviceDirectoryWatch>(directory, interval, std::move(present));
}

}  // namespace brenvo::hid
