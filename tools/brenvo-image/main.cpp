// brenvo-image: builds a firmware image from an Intel HEX file, and shows and checks an image.
//
//   brenvo-image build firmware.hex -o firmware.bin [--merge] [--region ADDRESS:LENGTH]
//   brenvo-image info firmware.bin
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Arguments.h"
#include "BuildCommand.h"
#include "InfoCommand.h"
#include "Usage.h"
#include "Version.h"

using namespace brenvo::imagetool;

namespace {

// File names arrive as UTF-8 on every system (on Windows from the wide command line), the form
// the image library and the platform's file names take.
int Run(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE << HELP;
            return 0;
        }
    }
    const std::string command = args.empty() ? "" : args[0];
    if (command == "--version") {
        std::cout << "brenvo-image " << brenvo::VERSION_TEXT << "\n";
        return 0;
    }
    if (command == "build") {
        return Build(args);
    }
    if (command == "info") {
        return Info(args);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Everything below reports by results; this is the last guard, so that not even an
    // allocation failure ends the tool without a word.
    try {
        return Run(brenvo::platform::ProgramArguments(argc, argv));
    } catch (const std::exception& e) {
        return Fail(EXIT_INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        return Fail(EXIT_INTERNAL, "internal error");
    }
}
