// For the child-process tests: writes each argument it was given as hexadecimal bytes on a line
// of standard output (so that spaces, quotes and line breaks in it stay visible), a line on
// standard error, a last line without its end, and exits with the code given as "--exit=N".
#include <cstdio>
#include <string>

#include "Arguments.h"

int main(int argc, char** argv) {
    int code = 0;
    for (const std::string& arg : brenvo::platform::ProgramArguments(argc, argv)) {
        if (arg.rfind("--exit=", 0) == 0) {
            code = std::stoi(arg.substr(7));
        }
        std::string hex = "arg ";
        for (const unsigned char c : arg) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", c);
            hex += byte;
        }
        std::printf("%s\n", hex.c_str());
    }
    std::fprintf(stderr, "on standard error\n");
    std::printf("last line without its end");
    return code;
}
