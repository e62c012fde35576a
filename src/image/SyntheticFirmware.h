// Firmware made up for the sample image, the demo and the benchmarks: pseudo-random code bytes in
// 16-byte data records as a compiler emits them, an extended linear address record ahead of each
// 64 KiB page, and the end-of-file record last.
#pragma once

#include <cstdint>
#include <optional>

#include "IntelHex.h"

namespace brenvo {

struct SyntheticFirmwareOptions {
    std::uint32_t start = 0;  // address of the first code byte
    std::uint32_t size = 0;   // code bytes in all
    std::uint32_t seed = 1;   // the same seed gives the same bytes
    // Unwritten flash of gapLength bytes after the first gapAfter code bytes (0: none), as between
    // code and constant data.
    std::uint32_t gapAfter = 0;
    std::uint32_t gapLength = 0;
    // A start linear address record ahead of the end-of-file record.
    std::optional<std::uint32_t> entryPoint;
};

HexFile SyntheticFirmware(const SyntheticFirmwareOptions& options);

}  // namespace brenvo
