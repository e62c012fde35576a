// Writes the sample firmware as an Intel HEX file: pseudo-random code bytes at the start of the
// simulated device's application flash, in 16-byte records as a compiler emits them, with a gap,
// a second 64 KiB page when large enough, and a start address.
//
//   make-sample-hex OUTPUT.hex [SIZE_BYTES] [SEED]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#ifndef BRENVO_VERSION
#define BRENVO_VERSION "unknown"
#endif

namespace {

constexpr std::uint32_t APPLICATION_START = 0x1D004000;
constexpr const char* USAGE = "usage: make-sample-hex OUTPUT.hex [SIZE_BYTES] [SEED]\n";

void Record(std::FILE* out, std::uint8_t type, std::uint16_t offset,
            const std::vector<std::uint8_t>& data) {
    std::uint8_t sum =
        static_cast<std::uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
    std::fprintf(out, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    for (std::uint8_t b : data) {
        std::fprintf(out, "%02X", b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    std::fprintf(out, "%02X\n", static_cast<std::uint8_t>(-sum));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", USAGE);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("make-sample-hex %s\n", BRENVO_VERSION);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    const std::uint32_t size =
        argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 24 * 1024;
    const std::uint32_t seed =
        argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 1;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::mt19937 random(seed);
    std::uint32_t upper = 0xFFFFFFFF;
    std::uint32_t written = 0;
    std::uint32_t address = APPLICATION_START;
    while (written < size) {
        // A gap of unwritten flash after the first 4 KiB, as between code and constant data.
        if (written == 4096) {
            address += 256;
        }
        if ((address >> 16) != upper) {
            upper = address >> 16;
            Record(out, 0x04, 0,
                   {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
        }
        const std::uint32_t count =
            std::min<std::uint32_t>({16, size - written, 0x10000 - (address & 0xFFFF)});
        std::vector<std::uint8_t> data(count);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(random());
        }
        Record(out, 0x00, static_cast<std::uint16_t>(address & 0xFFFF), data);
        address += count;
        written += count;
    }
    Record(out, 0x05, 0, {0x9D, 0x00, 0x40, 0x00});
    Record(out, 0x01, 0, {});
    return std::fclose(out) == 0 ? 0 : 1;
}
