#include "ImageBuilder.h"

#include <algorithm>

#include "Crc16.h"
#include "ImageFile.h"
#include "LittleEndian.h"

namespace brenvo {
namespace {

constexpr auto IMAGE_HEADER_SIZE_BYTES = static_cast<std::size_t>(IMAGE_HEADER_SIZE);

HexRecord ExtendedLinear(std::uint32_t upper) {
    return {HEX_EXTENDED_LINEAR,
            0,
            {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)},
            0};
}

// Data runs as records of up to MAX_MERGED_DATA bytes, none crossing a 64 KiB boundary, each
// 64 KiB page announced by an extended linear address record.
std::vector<HexRecord> MergedRecords(const HexFile& hex,
                                     const std::map<std::uint32_t, std::uint8_t>& memory) {
    std::vector<HexRecord> records;
    // The first page is always announced: the device keeps the upper address bits from one
    // programming run to the next, so an image must not rely on them starting at 0.
    std::uint32_t currentUpper = 0xFFFFFFFF;
    for (auto it = memory.begin(); it != memory.end();) {
        const std::uint32_t start = it->first;
        const std::uint32_t upper = start >> 16;
        if (upper != currentUpper) {
            records.push_back(ExtendedLinear(upper));
            currentUpper = upper;
        }
        HexRecord record{HEX_DATA, static_cast<std::uint16_t>(start & 0xFFFF), {}, start};
        std::uint32_t next = start;
        while (it != memory.end() && it->first == next && record.data.size() < MAX_MERGED_DATA &&
               (next >> 16) == upper) {
            record.data.push_back(it->second);
            ++it;
            ++next;
        }
        records.push_back(std::move(record));
    }
    for (const HexRecord& record : hex.records) {
        if (record.type == HEX_START_SEGMENT || record.type == HEX_START_LINEAR) {
            records.push_back(record);
        }
    }
    records.push_back({HEX_END_OF_FILE, 0, {}, 0});
    return records;
}

}  // namespace

std::uint16_t RegionCrc(const std::map<std::uint32_t, std::uint8_t>& memory, std::uint32_t address,
                        std::uint32_t length) {
    // Gaps are unwritten flash, 0xFF; they are taken a block at a time, since a region may span
    // far-apart pieces of data.
    static const Bytes erased(4096, 0xFF);
    std::uint16_t crc = 0;
    const std::uint64_t end = std::uint64_t{address} + length;
    std::uint64_t at = address;
    Bytes run;
    for (auto it = memory.lower_bound(address); at < end;) {
        if (it == memory.end() || it->first >= end || it->first > at) {
            const std::uint64_t gapEnd = (it == memory.end() || it->first >= end) ? end : it->first;
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(gapEnd - at, erased.size()));
            crc = Crc16Update(crc, erased.data(), count);
            at += count;
            continue;
        }
        run.clear();
        while (it != memory.end() && it->first == at && at < end) {
            run.push_back(it->second);
            ++it;
            ++at;
        }
        crc = Crc16Update(crc, run.data(), static_cast<std::uint32_t>(run.size()));
    }
    return crc;
}

BuildResult BuildImage(const HexFile& hex, const BuildOptions& options) {
    BuildResult result;
    const auto memory = hex.Memory();
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (options.region) {
        std::tie(address, length) = *options.region;
    } else if (!memory.empty()) {
        address = memory.begin()->first;
        length = memory.rbegin()->first + 1 - address;
    }
    const std::vector<HexRecord> records = options.merge ? MergedRecords(hex, memory) : hex.records;

    result.image.assign(IMAGE_HEADER_SIZE_BYTES, 0);
    WriteLe32(result.image.data() + 0, IMAGE_MAGIC);
    WriteLe32(result.image.data() + 4, static_cast<std::uint32_t>(records.size()));
    WriteLe32(result.image.data() + 8, address);
    WriteLe32(result.image.data() + 12, length);
    const std::uint16_t crc = RegionCrc(memory, address, length);
    result.image[16] = static_cast<std::uint8_t>(crc & 0xFF);
    result.image[17] = static_cast<std::uint8_t>(crc >> 8);
    for (const HexRecord& record : records) {
        const Bytes binary = record.Binary();
        if (binary.size() > 255) {
            result.error = "a record of " + std::to_string(record.data.size()) +
                           " data bytes does not fit an image record (at most 250)";
            return result;
        }
        result.image.push_back(static_cast<std::uint8_t>(binary.size()));
        result.image.insert(result.image.end(), binary.begin(), binary.end());
    }
    result.ok = true;
    return result;
}

ImageReport InspectImage(const Bytes& image) {
    ImageReport report;
    Bytes header = image;
    header.resize(std::max(image.size(), IMAGE_HEADER_SIZE_BYTES), 0);
    report.magicRight = image.size() >= 4 && ReadLe32(header.data() + 0) == IMAGE_MAGIC;
    report.recordCount = ReadLe32(header.data() + 4);
    report.verifyAddress = ReadLe32(header.data() + 8);
    report.verifyLength = ReadLe32(header.data() + 12);
    report.imageCrc = static_cast<std::uint16_t>(header[16] | header[17] << 8);

    HexFile hex;
    std::uint32_t extended = 0;
    std::size_t at = IMAGE_HEADER_SIZE_BYTES;
    while (at < image.size()) {
        const std::size_t length = image[at];
        if (at + 1 + length > image.size()) {
            break;
        }
        ++report.recordsPresent;
        HexRecord record;
        if (!DecodeBinaryRecord(image.data() + at + 1, length, record)) {
            ++report.badRecords;
        } else if (record.type == HEX_EXTENDED_LINEAR || record.type == HEX_EXTENDED_SEGMENT) {
            if (record.data.size() == 2) {
                extended = ExtendedAddress(record);
            }
        } else if (record.type == HEX_DATA) {
            record.address = extended + record.offset;
            hex.records.push_back(record);
        }
        at += 1 + length;
    }
    report.streamWhole = at >= image.size() || image.size() <= IMAGE_HEADER_SIZE_BYTES;
    const auto memory = hex.Memory();
    report.hasData = !memory.empty();
    if (report.hasData) {
        report.dataStart = memory.begin()->first;
        report.dataEnd = memory.rbegin()->first + 1;
    }
    report.regionCrc = RegionCrc(memory, report.verifyAddress, report.verifyLength);
    return report;
}

}  // namespace brenvo
