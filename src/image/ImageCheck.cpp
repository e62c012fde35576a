/*
 * Judges a firmware image by walking its records once and replaying their data into a 0xFF-filled
 * copy of the application flash. The header fields are read first, but the verify region is judged
 * only after the walk, when the full extent of the data is known. A malformed record or a byte
 * written twice ends the walk at once, while data outside the flash or the region is only
 * remembered, so that the message can give the whole range. The CRC comes last, once the region is
 * known to lie inside the copy.
 */
#include "ImageCheck.h"

#include <algorithm>
#include <vector>

#include "Crc16.h"
#include "HexText.h"
#include "ImageFile.h"
#include "IntelHex.h"
#include "LittleEndian.h"

namespace brenvo {
namespace {

constexpr auto HEADER_BYTES = static_cast<std::size_t>(IMAGE_HEADER_SIZE);

// `end` is one past the last address, and the text shows the last one itself: 0x1000 and 0x2000
// give a range that ends at 0x1FFF.
std::string Range(std::uint64_t start, std::uint64_t end) {
    return Hex32(start) + ".." + Hex32(end - 1);
}

std::string RecordAt(std::uint32_t number, std::size_t offset) {
    return "record " + std::to_string(number) + " (file offset " + std::to_string(offset) + ")";
}

std::string Records(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

// A good image holds at least two records: its data needs an extended address to reach the flash.
std::string RecordCountWarning(std::uint32_t counted, std::uint32_t present) {
    const std::string all = std::to_string(present);
    return "the image's header counts " + Records(counted) + ", the file holds " + all + "; all " +
           all + " are programmed";
}

// Returns the caller's own check, so what the walk has gathered so far goes out together with the
// reason.
ImageCheck& Fail(ImageCheck& check, std::string reason) {
    check.ok = false;
    check.reason = std::move(reason);
    return check;
}

// The application's flash as the records leave it, and who wrote each byte.
class FlashImage {
public:
    explicit FlashImage(const FlashMap& flash)
        : m_start(flash.ApplicationStart()),
          m_content(flash.size - flash.bootRegionSize, 0xFF),
          m_writer(m_content.size(), 0) {}

    // The record that wrote `address` before, or 0; `address` lies in the application's flash.
    std::uint32_t Write(std::uint64_t address, std::uint8_t value, std::uint32_t record) {
        const auto at = static_cast<std::size_t>(address - m_start);
        const std::uint32_t earlier = m_writer[at];
        m_writer[at] = record;
        m_content[at] = value;
        return earlier;
    }
    // The range must lie wholly in the application's flash, as nothing here bounds it; CheckImage
    // calls this only after its region checks.
    std::uint16_t Crc(std::uint32_t address, std::uint32_t length) const {
        return Crc16(m_content.data() + (address - m_start), length);
    }

private:
    std::uint64_t m_start;
    Bytes m_content;
    // One record number per byte of m_content, which must stay declared above since its size is
    // used here. 0 means unwritten, so record numbers have to start at 1.
    std::vector<std::uint32_t> m_writer;
};

}  // namespace

ImageCheck CheckImage(const Bytes& image, const FlashMap& flash) {
    ImageCheck check;
    if (image.size() < HEADER_BYTES) {
        return Fail(check, "the header is cut short: the file has " + std::to_string(image.size()) +
                               " of its 32 bytes");
    }
    if (ReadLe32(image.data()) != IMAGE_MAGIC) {
        return Fail(check, "the header does not start with \"CKZ \": this is no firmware image");
    }
    const std::uint32_t verifyAddress = ReadLe32(image.data() + 8);
    const std::uint32_t verifyLength = ReadLe32(image.data() + 12);
    // Stored low byte first: bytes 0x34, 0x12 read as 0x1234.
    const auto imageCrc = static_cast<std::uint16_t>(image[16] | image[17] << 8);
    // Summed in 64 bits so that a region running past 4 GiB does not wrap to a low end: 0xFFFFFFF0
    // + 0x20 gives 0x100000010, not 0x10.
    const std::uint64_t verifyEnd = std::uint64_t{verifyAddress} + verifyLength;
    const std::uint64_t allowedStart = flash.ApplicationStart();
    const std::uint64_t allowedEnd = flash.End();

    FlashImage content(flash);
    HexAddressing addressing;
    // The first data byte found outside the application's flash, and outside the verify region.
    std::string outsideFlash;
    std::string outsideRegion;
    std::uint32_t number = 0;
    for (std::size_t at = HEADER_BYTES; at < image.size();) {
        ++number;
        const std::size_t length = image[at];
        // Cannot go below zero, since the loop holds `at` under the file size. In a 40-byte file a
        // record at offset 32 has 7 bytes left, so a length byte of 7 ends it exactly at the end
        // of the file.
        const std::size_t left = image.size() - at - 1;
        if (length > left) {
            return Fail(check, RecordAt(number, at) + " is cut short: its length byte says " +
                                   std::to_string(length) + " bytes, the file ends after " +
                                   std::to_string(left));
        }
        if (length == 0) {
            return Fail(check, RecordAt(number, at) + " is empty");
        }
        HexRecord record;
        if (!DecodeBinaryRecord(image.data() + at + 1, length, record)) {
            return Fail(check, RecordAt(number, at) +
                                   " is no well-formed HEX record: its count and length byte "
                                   "disagree, or its checksum is wrong");
        }
        if (const std::string wrong = HexRecordShapeError(record); !wrong.empty()) {
            return Fail(check, RecordAt(number, at) + ": " + wrong);
        }
        // Set only once the record is known to be well formed, so a malformed one leaves the count
        // at the records before it.
        check.recordsPresent = number;
        // Records must be followed in file order, because an extended address applies to the data
        // records after it.
        if (record.type != HEX_DATA) {
            addressing.Follow(record);
            at += 1 + length;
            continue;
        }
        addressing.Place(record);
        for (std::size_t i = 0; i < record.data.size(); ++i) {
            // A linear record runs on past its page; its bytes may run past 4 GiB, which no flash
            // holds.
            const std::uint64_t address =
                record.wrapsInSegment ? record.ByteAddress(i) : std::uint64_t{record.address} + i;
            // The first byte sets both ends; otherwise the initial dataStart of 0 would win every
            // min below.
            if (!check.hasData) {
                check.dataStart = address;
                check.dataEnd = address + 1;
                check.hasData = true;
            }
            check.dataStart = std::min(check.dataStart, address);
            check.dataEnd = std::max(check.dataEnd, address + 1);
            // Such a byte still widens the data range above, but must not reach Write, whose index
            // would fall outside the copy.
            if (address < allowedStart || address >= allowedEnd) {
                if (outsideFlash.empty()) {
                    outsideFlash = "record " + std::to_string(number) + " at " + Hex32(address);
                }
                continue;
            }
            if ((address < verifyAddress || address >= verifyEnd) && outsideRegion.empty()) {
                outsideRegion = "record " + std::to_string(number) + " at " + Hex32(address);
            }
            // Any earlier writer counts, even one that wrote the same value or is this very record
            // wrapping onto itself.
            if (const std::uint32_t earlier = content.Write(address, record.data[i], number)) {
                return Fail(check, "record " + std::to_string(number) + " writes " +
                                       Hex32(address) + " again, which record " +
                                       std::to_string(earlier) + " wrote");
            }
        }
        at += 1 + length;
    }
    // Comes before the region checks, so a stray address is reported as such and not as a region
    // that fails to cover it.
    if (!outsideFlash.empty()) {
        return Fail(check, "the data lies at " + Range(check.dataStart, check.dataEnd) +
                               ", outside the device's application flash " +
                               Range(allowedStart, allowedEnd) +
                               " (first outside: " + outsideFlash + ")");
    }
    if (!check.hasData) {
        return Fail(check, "the image holds no data: nothing to program");
    }
    const std::string region = Hex32(verifyAddress) + " + " + HexText(verifyLength, 1);
    if (verifyLength == 0) {
        return Fail(check, "the verify region " + region + " is empty");
    }
    // An end equal to allowedEnd passes, as both are one past the last byte.
    if (verifyAddress < allowedStart || verifyEnd > allowedEnd) {
        return Fail(check, "the verify region " + region +
                               " leaves the device's application flash " +
                               Range(allowedStart, allowedEnd));
    }
    if (!outsideRegion.empty()) {
        return Fail(check, "the verify region " + region + " does not cover the data at " +
                               Range(check.dataStart, check.dataEnd) +
                               " (first outside: " + outsideRegion + ")");
    }
    check.regionCrc = content.Crc(verifyAddress, verifyLength);
    // Set before the comparison, so the computed CRC can be shown even when it does not match the
    // header's.
    check.regionCrcKnown = true;
    if (check.regionCrc != imageCrc) {
        return Fail(check, "the header's CRC " + Hex16(imageCrc) + " is not the records' " +
                               Hex16(check.regionCrc) + " over the verify region " + region);
    }
    check.ok = true;
    if (const std::uint32_t counted = ReadLe32(image.data() + 4); counted != check.recordsPresent) {
        check.warnings.push_back(RecordCountWarning(counted, check.recordsPresent));
    }
    return check;
}

}  // namespace brenvo
