/*
 * Tells whether a standard stream is a terminal and whether escapes suit it, judged by TERM; no
 * terminal mode is changed.
 */
#include "Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace brenvo::platform {

bool IsTerminal(StdStream stream) {
    return ::isatty(stream == StdStream::OUT ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool EnableEscapes(StdStream stream) {
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace brenvo::platform
