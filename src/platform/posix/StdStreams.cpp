#include "StdStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace brenvo::platform {

void OpenClosedStdStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Inherited by the programs this one starts, as the stream it stands for would be.
        const int null = ::open("/dev/null", O_RDWR);
        // The lowest free descriptor is this one while the ones below are open, as they are by
        // now; dup2 makes sure of it all the same.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace brenvo::platform
