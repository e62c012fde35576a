// The one rule that says whether a firmware image may be programmed. The window's Load File,
// brenvo-flash and `brenvo-image info` and `build` all ask it, so an image is good or bad alike
// everywhere, and the reason reads alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FlashMap.h"

namespace brenvo {

struct ImageCheck {
    bool ok = false;
    // When not ok: one line saying which check failed and where (record number, address).
    std::string reason;
    // When ok: what deserves a look though the image may be programmed, one line each (a header
    // whose record count is not the records' number).
    std::vector<std::string> warnings;

    // What the check found on its way, for showing (as far as it got).
    std::uint32_t recordsPresent = 0;  // whole records walked
    bool hasData = false;
    std::uint64_t dataStart = 0;  // lowest data address
    std::uint64_t dataEnd = 0;    // one past the highest
    bool regionCrcKnown = false;  // the records' CRC over the verify region was computed
    std::uint16_t regionCrc = 0;
};

// An image is good when, in this order:
// - its 32-byte header is whole and starts with "CKZ ";
// - every record is whole, not empty, and a well-formed binary HEX record (count, address, type,
//   data, checksum) with a good checksum and the length and address its type takes;
// - every data byte lies in the application's part of `flash`, none written twice;
// - it has data, and its verify region is not empty, lies in the application's flash and covers
//   every data byte;
// - the header's CRC equals the CRC of the region as the records leave it (0xFF where no data).
// The header's record count is not among these: every record in the file is programmed whatever
// it says, and images in the field carry a wrong one. A count that differs is a warning.
// The records are taken as the device takes them: a data record lands at the last extended
// address (segment or linear) plus its offset.
ImageCheck CheckImage(const Bytes& image, const FlashMap& flash = DEVICE_FLASH);

}  // namespace brenvo
