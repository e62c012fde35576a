// The words of a refusal and the Windows lock's name are the same on every system (and tested on
// each); taking and holding the lock is each system's own (posix/, win32/).
#include "DeviceLock.h"

#include <cstdint>
#include <cstdio>

namespace brenvo::platform {
namespace {

constexpr const char* OBJECT_PREFIX = "brenvo-loader-lock-";
constexpr const char* PATH_PREFIX = "\\\\?\\";
// Object names may be up to MAX_PATH (260) characters with their namespace: a key this long
// leaves room for the prefixes and the suffixes of the lock's objects.
constexpr std::size_t MAX_KEY = 180;
constexpr std::size_t KEPT_START = 160;

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string HeldRefusal(long holderPid, const std::string& holderName) {
    if (holderPid <= 0) {
        return "another loader is using it";
    }
    std::string text = "another loader is using it (process " + std::to_string(holderPid);
    if (!holderName.empty()) {
        text += ", " + holderName;
    }
    return text + ")";
}

std::string SystemHeldRefusal(long holderPid, const std::string& holderName) {
    if (holderPid > 0 && holderPid == ThisProcessId()) {
        return "this loader itself still holds it: an earlier connection to it has not let go "
               "yet";
    }
    return HeldRefusal(holderPid, holderName);
}

std::string DeviceLockObjectName(const std::string& device) {
    std::string key = device.compare(0, 4, PATH_PREFIX) == 0 ? device.substr(4) : device;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '\\') {
            c = '#';
        }
    }
    if (key.size() > MAX_KEY) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(key)));
        key = key.substr(0, KEPT_START) + hash;
    }
    return OBJECT_PREFIX + key;
}

}  // namespace brenvo::platform
