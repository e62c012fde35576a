#include "FileNames.h"

namespace brenvo::platform {

std::filesystem::path PathFromName(const std::string& name) {
    return std::filesystem::path(name);
}

std::string NameFromPath(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace brenvo::platform
