/*
 * Makes up a firmware as HEX records, with data from a generator seeded by the options, so the
 * same options give the same file. Each pass of the loop writes one data record of up to 16 bytes,
 * preceded by an extended linear record when the upper address half changes.
 */
#include "SyntheticFirmware.h"

#include <algorithm>
#include <random>

namespace brenvo {
namespace {

Bytes BigEndian(std::uint32_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

}  // namespace

HexFile SyntheticFirmware(const SyntheticFirmwareOptions& options) {
    HexFile hex;
    std::mt19937 random(options.seed);
    // No 16-bit upper half equals this, so the first pass always writes an address record.
    std::uint32_t upper = 0xFFFFFFFF;
    std::uint32_t written = 0;
    std::uint32_t address = options.start;
    while (written < options.size) {
        // Opens once, when written equals gapAfter: with full records, 32 puts the gap before the
        // third.
        if (options.gapAfter != 0 && written == options.gapAfter) {
            address += options.gapLength;
        }
        if ((address >> 16) != upper) {
            upper = address >> 16;
            hex.records.push_back({HEX_EXTENDED_LINEAR, 0, BigEndian(upper, 2), 0});
        }
        // A record never crosses a 64 KiB page, whose upper address bits it cannot change.
        const std::uint32_t count =
            std::min<std::uint32_t>({16, options.size - written, 0x10000 - (address & 0xFFFF)});
        HexRecord record{HEX_DATA, static_cast<std::uint16_t>(address & 0xFFFF), Bytes(count),
                         address};
        for (auto& b : record.data) {
            b = static_cast<std::uint8_t>(random());
        }
        hex.records.push_back(std::move(record));
        address += count;
        written += count;
    }
    if (options.entryPoint) {
        hex.records.push_back({HEX_START_LINEAR, 0, BigEndian(*options.entryPoint, 4), 0});
    }
    hex.records.push_back({HEX_END_OF_FILE, 0, {}, 0});
    return hex;
}

}  // namespace brenvo
