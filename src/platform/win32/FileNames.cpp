// Windows names are UTF-16: the UTF-8 text converts both ways, so any name opens.
#include "FileNames.h"

#include "win32/SystemErrorText.h"

namespace brenvo::platform {

std::filesystem::path PathFromName(const std::string& name) {
    return std::filesystem::path(win32::WideFromUtf8(name));
}

std::string NameFromPath(const std::filesystem::path& path) {
    return win32::Utf8FromWide(path.native().c_str(), static_cast<int>(path.native().size()));
}

}  // namespace brenvo::platform
