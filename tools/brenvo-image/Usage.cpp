/*
 * Messages go to standard error and the exit code comes back, so a command can fail in one return
 * statement.
 */
#include "Usage.h"

#include <iostream>

#include "EscapeText.h"

namespace brenvo::imagetool {

int Usage() {
    std::cerr << USAGE;
    return EXIT_USAGE;
}

int Fail(int code, const std::string& what) {
    std::cerr << "brenvo-image: " << what << "\n";
    return code;
}

std::string Named(const std::string& path) {
    return brenvo::EscapeControl(path);
}

}  // namespace brenvo::imagetool
