// Building firmware images from Intel HEX, and checking an image against itself.
#pragma once

#include <optional>
#include <string>

#include "IntelHex.h"

namespace brenvo {

struct BuildOptions {
    // Merge contiguous data into records of up to MAX_MERGED_DATA bytes: fewer, longer records
    // program faster. Off: the image keeps the HEX file's records one to one.
    bool merge = false;
    // The region that CMD_VERIFY checks; by default from the lowest to one past the highest data
    // address.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> region;  // address, length
};

// A record's length byte counts its five bytes of framing too, so this much data fits one.
inline constexpr std::size_t MAX_MERGED_DATA = 250;

struct BuildResult {
    bool ok = false;
    Bytes image;
    std::string error;
};

BuildResult BuildImage(const HexFile& hex, const BuildOptions& options);

// CRC-16/XMODEM over [address, address + length) of `memory`, with 0xFF where no data lies.
std::uint16_t RegionCrc(const std::map<std::uint32_t, std::uint8_t>& memory, std::uint32_t address,
                        std::uint32_t length);

struct ImageReport {
    bool magicRight = false;
    std::uint32_t recordCount = 0;
    std::uint32_t verifyAddress = 0;
    std::uint32_t verifyLength = 0;
    std::uint16_t imageCrc = 0;
    std::size_t recordsPresent = 0;
    bool streamWhole = false;    // the last record ends exactly at the end of the file
    std::size_t badRecords = 0;  // records that are no valid HEX record (checksum, length)
    bool hasData = false;
    std::uint32_t dataStart = 0;  // lowest data address
    std::uint32_t dataEnd = 0;    // one past the highest
    std::uint16_t regionCrc = 0;  // CRC of the verify region computed from the records

    bool Good() const {
        return magicRight && streamWhole && badRecords == 0 && regionCrc == imageCrc;
    }
};

ImageReport InspectImage(const Bytes& image);

}  // namespace brenvo
