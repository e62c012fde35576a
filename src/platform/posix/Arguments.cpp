/*
 * Copies main's arguments into strings; the executable's path is constant.
 */
#include "Arguments.h"

namespace brenvo::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie beyond the range's end.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::string ProgramPath() {
    return "/proc/self/exe";
}

}  // namespace brenvo::platform
