// Writes the sample firmware as an Intel HEX file: pseudo-random code bytes at the start of the
// simulated device's application flash, in 16-byte records as a compiler emits them, with a gap,
// a second 64 KiB page when large enough, and a start address.
//
//   make-sample-hex OUTPUT.hex [SIZE_BYTES] [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "HexWriter.h"
#include "SyntheticFirmware.h"
#include "Version.h"

namespace {

constexpr std::uint32_t APPLICATION_START = 0x1D004000;
constexpr std::uint32_t ENTRY_POINT = 0x9D004000;  // the application's start, as the CPU sees it

}  // namespace

constexpr const char* USAGE = "usage: make-sample-hex OUTPUT.hex [SIZE_BYTES] [SEED]\n";

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", USAGE);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("make-sample-hex %s\n", brenvo::VERSION_TEXT);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    brenvo::SyntheticFirmwareOptions options;
    options.start = APPLICATION_START;
    options.size =
        argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 24 * 1024;
    options.seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 1;
    options.gapAfter = 4096;
    options.gapLength = 256;
    options.entryPoint = ENTRY_POINT;

    std::ofstream out(argv[1]);
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    if (!brenvo::WriteIntelHex(out, brenvo::SyntheticFirmware(options)) || !out.flush()) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
