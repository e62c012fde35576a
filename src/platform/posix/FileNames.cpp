/*
 * Takes names to and from paths with no conversion of its own, and tells device-like nodes from
 * other files.
 */
#include "FileNames.h"

namespace brenvo::platform {

std::filesystem::path PathFromName(const std::string& name) {
    return std::filesystem::path(name);
}

std::string NameFromPath(const std::filesystem::path& path) {
    return path.string();
}

// Links are followed, so a link to a FIFO counts; a failed status means false.
bool IsDevice(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec &&
           (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status) ||
            std::filesystem::is_fifo(status) || std::filesystem::is_socket(status));
}

}  // namespace brenvo::platform
