// Building firmware images from Intel HEX, and checking an image against itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IntelHex.h"

namespace brenvo {

// The region that CMD_VERIFY checks: address, length.
using VerifyRegion = std::pair<std::uint32_t, std::uint32_t>;

struct BuildOptions {
    // Merge contiguous data into records of up to MAX_RECORD_DATA bytes: fewer, longer records
    // program faster. Off: the image keeps the HEX file's records one to one, but for records too
    // long for an image record, which are split.
    bool merge = false;
    // By default from the lowest to one past the highest data address. A region given here must
    // cover every data byte: the device's CRC over it is what proves the image is in flash.
    std::optional<VerifyRegion> region;
};

// A record's length byte counts its five bytes of framing too, so this much data fits one.
inline constexpr std::size_t MAX_RECORD_DATA = 250;

// A verify region beyond this is far larger than any flash the loader serves: the data it spans
// is likely not all meant for the device, and the CRC over it takes seconds.
inline constexpr std::uint64_t LARGE_REGION_BYTES = 16u << 20;

struct BuildResult {
    bool ok = false;
    Bytes image;
    std::string error;
    std::vector<std::string> warnings;  // the image is built, but something deserves a look
};

BuildResult BuildImage(const HexFile& hex, const BuildOptions& options);

struct RegionParse {
    bool ok = false;
    VerifyRegion region;
    std::string error;
};

// The value of --region: "ADDRESS:LENGTH", each decimal or hex with 0x. Refuses a region that is
// empty or runs past 4 GiB; whether it covers the data is BuildImage's to check.
RegionParse ParseRegion(std::string_view text);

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
};

// The header and records of an image as they are, for tests and fuzzing that compare a built
// image with its source. Whether an image may be programmed is CheckImage's to say.
ImageReport InspectImage(const Bytes& image);

}  // namespace brenvo
