/*
 * Turns an image's length-prefixed HEX records into the application flash contents they describe,
 * then cuts such contents into windows with a CRC each. Records are taken in image order, since
 * address records govern the data after them. Bytes that no record sets stay 0xFF and count in the
 * CRCs.
 */
#include "FlashWindows.h"

#include <algorithm>

#include "Crc16.h"
#include "ImageFile.h"
#include "IntelHex.h"

namespace brenvo {

Bytes ApplicationContent(const Bytes& image, const FlashMap& flash) {
    const std::uint64_t start = flash.ApplicationStart();
    Bytes content(flash.size - flash.bootRegionSize, 0xFF);
    HexAddressing addressing;
    for (auto at = static_cast<std::size_t>(IMAGE_HEADER_SIZE); at < image.size();) {
        const std::size_t length = image[at];
        // The subtraction cannot wrap, as at is below the size; with 10 bytes left, length 9 fits
        // and 10 ends the walk.
        if (length == 0 || length > image.size() - at - 1) {
            break;  // the records end here, whole or not
        }
        HexRecord record;
        if (DecodeBinaryRecord(image.data() + at + 1, length, record)) {
            if (record.type == HEX_DATA) {
                addressing.Place(record);
                for (std::size_t i = 0; i < record.data.size(); ++i) {
                    const std::uint64_t address = record.wrapsInSegment
                                                      ? record.ByteAddress(i)
                                                      : std::uint64_t{record.address} + i;
                    // Tested per byte, so a record across the boundary keeps its upper part: with
                    // DEVICE_FLASH, 16 bytes at 0x1D003FF8 fill only content[0] to content[7].
                    if (address >= start && address < flash.End()) {
                        content[static_cast<std::size_t>(address - start)] = record.data[i];
                    }
                }
            } else {
                addressing.Follow(record);
            }
        }
        at += 1 + length;
    }
    return content;
}

std::vector<FlashWindow> VerifyWindows(const Bytes& content, const FlashMap& flash) {
    std::vector<FlashWindow> windows;
    const std::uint32_t start = flash.ApplicationStart();
    const auto size = static_cast<std::uint32_t>(content.size());
    for (std::uint32_t offset = 0; offset < size; offset += VERIFY_WINDOW_SIZE) {
        // The last window is shorter when the size is no multiple of VERIFY_WINDOW_SIZE.
        const std::uint32_t length = std::min(VERIFY_WINDOW_SIZE, size - offset);
        windows.push_back({start + offset, length, Crc16(content.data() + offset, length)});
    }
    return windows;
}

}  // namespace brenvo
