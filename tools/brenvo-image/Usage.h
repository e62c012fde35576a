// What brenvo-image's commands share: its exit codes, its usage and help texts, and how it says
// that it failed.
#pragma once

#include <string>

namespace brenvo::imagetool {

// What each way of ending means; documented in --help and docs/cli.md.
enum ExitCode : int {
    EXIT_OK = 0,          // built; info: the image is good
    EXIT_BAD_IMAGE = 1,   // info: the image fails the loader's check
    EXIT_USAGE = 2,       // the command line is wrong
    EXIT_UNREADABLE = 3,  // the input cannot be read (missing, not a regular file, too large)
    EXIT_WRONG_KIND = 4,  // info on a HEX file, build on a built image, or neither
    EXIT_NOT_BUILT = 5,   // build: the HEX file is malformed or makes no image the device takes
    EXIT_UNWRITABLE = 6,  // build: the output cannot be written
    EXIT_INTERNAL = 7,    // the tool failed in itself (out of memory, say)
};

inline constexpr const char* USAGE =
    "usage: brenvo-image build FIRMWARE.hex -o FIRMWARE.bin [--merge] [--region ADDRESS:LENGTH]\n"
    "       brenvo-image info FIRMWARE.bin\n"
    "       brenvo-image --help | --version\n";

inline constexpr const char* HELP =
    "\n"
    "build   reads an Intel HEX file and writes the firmware image that the loader programs.\n"
    "        --merge   joins contiguous data into fewer, longer records, which program faster\n"
    "        --region  the region the device's CRC checks, ADDRESS:LENGTH (decimal, or hex with\n"
    "                  0x); it must cover all the data. By default the lowest to the highest\n"
    "                  data address.\n"
    "        The image must pass the loader's check (as info does), its data inside the\n"
    "        device's application flash. The output is written whole beside its target and\n"
    "        renamed over it; only a regular file is replaced.\n"
    "info    shows an image's header and checks it as the loader does before programming.\n"
    "\n"
    "exit codes: 0 done (info: the image is good), 1 info: the image is bad, 2 usage error,\n"
    "            3 the input cannot be read, 4 the input is not what the command takes\n"
    "            (a HEX file for info, a built image for build), 5 build: the HEX file is\n"
    "            malformed or makes no image the device takes, 6 the output cannot be written,\n"
    "            7 an internal error\n";

// Says the usage on standard error; the usage exit code.
int Usage();
// Says `what` on standard error, after the program's name; `code`.
int Fail(int code, const std::string& what);
// A file's name in a message: once, with its control characters spelled out.
std::string Named(const std::string& path);

}  // namespace brenvo::imagetool
