// What the lock's file is called is the same on every system; taking and holding it is each
// system's own (posix/, win32/).
#include "DeviceLock.h"

#include <cstdio>

namespace brenvo::platform {

std::filesystem::path CDeviceLock::FileFor(const std::filesystem::path& directory,
                                           const std::string& key) {
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    return directory / (name + ".lock");
}

}  // namespace brenvo::platform
