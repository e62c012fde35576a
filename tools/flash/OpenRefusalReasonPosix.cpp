// Why the system refuses a device node that the HID library would not open. POSIX only: on
// Windows the HID platform itself gives the system's reason for a failed open.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceList.h"

namespace brenvo::flash {

std::string OpenRefusalReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::strerror(errno);
    }
    ::close(fd);
    return "the system opens it, but the HID library refused it";
}

}  // namespace brenvo::flash
