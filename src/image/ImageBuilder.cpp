#include "ImageBuilder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "Crc16.h"
#include "HexText.h"
#include "ImageFile.h"
#include "LittleEndian.h"

namespace brenvo {
namespace {

constexpr auto IMAGE_HEADER_SIZE_BYTES = static_cast<std::size_t>(IMAGE_HEADER_SIZE);
constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;
constexpr std::uint32_t PAGE_SIZE = 0x10000;  // what an extended linear address record names

std::string RegionText(std::uint32_t address, std::uint32_t length) {
    return Hex32(address) + " + " + HexText(length, 1);
}

// Why a region cannot be verified whatever the data; empty when it can.
std::string RegionShapeError(std::uint32_t address, std::uint32_t length) {
    if (length == 0) {
        return "the verify region " + RegionText(address, length) + " is empty";
    }
    if (std::uint64_t{address} + length > ADDRESS_SPACE_END) {
        return "the verify region " + RegionText(address, length) +
               " runs past the end of the 4 GiB address space";
    }
    return {};
}

// The CRC is linear over GF(2): run over a fixed block from the value c, it gives A(c) ^ F, with
// A linear and F the result from 0. F and the images of the sixteen single-bit values thus advance
// a CRC over a whole block of erased flash in sixteen steps.
class ErasedBlockStep {
public:
    static constexpr std::uint32_t BLOCK_SIZE = 4096;

    ErasedBlockStep() {
        const Bytes block(BLOCK_SIZE, 0xFF);
        m_fromZero = Crc16Update(0, block.data(), BLOCK_SIZE);
        for (unsigned bit = 0; bit < 16; ++bit) {
            m_bitImages[bit] = static_cast<std::uint16_t>(
                Crc16Update(static_cast<std::uint16_t>(1u << bit), block.data(), BLOCK_SIZE) ^
                m_fromZero);
        }
    }

    std::uint16_t operator()(std::uint16_t crc) const {
        std::uint16_t result = m_fromZero;
        for (unsigned bit = 0; bit < 16; ++bit) {
            if (crc & (1u << bit)) {
                result ^= m_bitImages[bit];
            }
        }
        return result;
    }

private:
    std::uint16_t m_fromZero = 0;
    std::uint16_t m_bitImages[16] = {};
};

BuildResult Refuse(std::string error) {
    BuildResult result;
    result.error = std::move(error);
    return result;
}

HexRecord ExtendedLinear(std::uint32_t upper) {
    return {HEX_EXTENDED_LINEAR,
            0,
            {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)},
            0};
}

// Data runs as records of up to MAX_RECORD_DATA bytes, none crossing a 64 KiB boundary, each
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
        while (it != memory.end() && it->first == next && record.data.size() < MAX_RECORD_DATA &&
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

// The HEX file's records one to one, but for data records longer than MAX_RECORD_DATA, which are
// split in pieces at the addresses the HEX reader gave their bytes. Under an extended segment
// address the piece offsets wrap inside the segment as the bytes do; under a linear one a piece
// that starts in the next 64 KiB page names that page, and the file's own page is named again
// after the record, for the records that follow it.
std::vector<HexRecord> FittedRecords(const HexFile& hex) {
    std::vector<HexRecord> records;
    for (const HexRecord& record : hex.records) {
        if (record.type != HEX_DATA || record.data.size() <= MAX_RECORD_DATA) {
            records.push_back(record);
            continue;
        }
        const std::uint32_t base = record.address - record.offset;
        std::uint32_t pageBase = base;
        for (std::size_t at = 0; at < record.data.size(); at += MAX_RECORD_DATA) {
            const std::size_t count = std::min(MAX_RECORD_DATA, record.data.size() - at);
            HexRecord piece{HEX_DATA, 0, {}, record.ByteAddress(at), record.wrapsInSegment};
            piece.data.assign(record.data.begin() + static_cast<std::ptrdiff_t>(at),
                              record.data.begin() + static_cast<std::ptrdiff_t>(at + count));
            if (!record.wrapsInSegment && piece.address - pageBase >= PAGE_SIZE) {
                pageBase = piece.address & ~(PAGE_SIZE - 1);
                records.push_back(ExtendedLinear(pageBase >> 16));
            }
            piece.offset = static_cast<std::uint16_t>(piece.address - pageBase);
            records.push_back(std::move(piece));
        }
        if (pageBase != base) {
            records.push_back(ExtendedLinear(base >> 16));
        }
    }
    return records;
}

}  // namespace

namespace {

// Data lying at [start, start + size), runs in address order that do not overlap.
struct DataRun {
    std::uint64_t start;
    const std::uint8_t* data;
    std::size_t size;
};

// CRC-16/XMODEM over [address, address + length) of the runs, with 0xFF where none lies.
std::uint16_t RunsCrc(const std::vector<DataRun>& runs, std::uint32_t address,
                      std::uint32_t length) {
    // Gaps are unwritten flash, 0xFF; whole blocks of it are taken in one step, since a region
    // may span far-apart pieces of data.
    static const ErasedBlockStep erasedBlock;
    static const Bytes erased(ErasedBlockStep::BLOCK_SIZE, 0xFF);
    std::uint16_t crc = 0;
    std::uint64_t at = address;
    const auto fillTo = [&](std::uint64_t gapEnd) {
        for (; gapEnd - at >= erased.size(); at += erased.size()) {
            crc = erasedBlock(crc);
        }
        crc = Crc16Update(crc, erased.data(), static_cast<std::uint32_t>(gapEnd - at));
        at = gapEnd;
    };
    const std::uint64_t end = std::uint64_t{address} + length;
    for (const DataRun& run : runs) {
        const std::uint64_t runEnd = run.start + run.size;
        if (runEnd <= at) {
            continue;
        }
        if (run.start >= end) {
            break;
        }
        fillTo(std::max(run.start, at));
        const std::uint64_t to = std::min(runEnd, end);
        crc = Crc16Update(crc, run.data + (at - run.start), static_cast<std::uint32_t>(to - at));
        at = to;
    }
    fillTo(end);
    return crc;
}

// The data records as runs, when they lie one after the other in address order without wrapping
// (as the builder writes them); nullopt otherwise (overlaps, records going back, an address that
// wraps), where only the byte-by-byte memory says what lies where.
std::optional<std::vector<DataRun>> OrderedRuns(const HexFile& hex) {
    std::vector<DataRun> runs;
    std::uint64_t reached = 0;
    for (const HexRecord& record : hex.records) {
        if (record.type != HEX_DATA || record.data.empty()) {
            continue;
        }
        const std::uint64_t end = std::uint64_t{record.address} + record.data.size();
        if (record.address < reached || end > ADDRESS_SPACE_END ||
            record.ByteAddress(record.data.size() - 1) != end - 1) {
            return std::nullopt;
        }
        runs.push_back({record.address, record.data.data(), record.data.size()});
        reached = end;
    }
    return runs;
}

}  // namespace

std::uint16_t RegionCrc(const std::map<std::uint32_t, std::uint8_t>& memory, std::uint32_t address,
                        std::uint32_t length) {
    std::vector<Bytes> pieces;
    std::vector<std::uint64_t> starts;
    std::uint64_t next = 0;
    for (const auto& [at, byte] : memory) {
        if (pieces.empty() || at != next) {
            pieces.emplace_back();
            starts.push_back(at);
        }
        pieces.back().push_back(byte);
        next = std::uint64_t{at} + 1;
    }
    std::vector<DataRun> runs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        runs.push_back({starts[i], pieces[i].data(), pieces[i].size()});
    }
    return RunsCrc(runs, address, length);
}

BuildResult BuildImage(const HexFile& hex, const BuildOptions& options) {
    const auto memory = hex.Memory();
    // An image without data would have the device erased and then fail to program.
    if (memory.empty()) {
        return Refuse("the HEX file holds no data: nothing to program");
    }
    const std::uint32_t dataStart = memory.begin()->first;
    const std::uint64_t dataEnd = std::uint64_t{memory.rbegin()->first} + 1;
    BuildResult result;
    std::uint32_t address = dataStart;
    std::uint32_t length = 0;
    if (options.region) {
        std::tie(address, length) = *options.region;
        if (std::string wrong = RegionShapeError(address, length); !wrong.empty()) {
            return Refuse(std::move(wrong));
        }
        // Data outside the region would never be checked: a device that missed it would still
        // verify.
        if (address > dataStart || std::uint64_t{address} + length < dataEnd) {
            return Refuse("the verify region " + RegionText(address, length) +
                          " does not cover all the data, which lies from " + Hex32(dataStart) +
                          " to " + Hex32(dataEnd - 1));
        }
    } else {
        if (dataEnd - dataStart > 0xFFFFFFFF) {
            return Refuse(
                "the data spans the whole 4 GiB address space: no verify length holds it");
        }
        length = static_cast<std::uint32_t>(dataEnd - dataStart);
        if (length > LARGE_REGION_BYTES) {
            char size[32];
            std::snprintf(size, sizeof size, "%.1f MiB", length / (1024.0 * 1024.0));
            result.warnings.push_back(
                "the verify region " + RegionText(address, length) + " spans " + size +
                ", from data at " + Hex32(dataStart) + " to data at " + Hex32(dataEnd - 1) +
                ": far more than a device's flash, so some of the data is likely stray, and the "
                "device's CRC over it takes long. If all of it is meant, state the region with "
                "--region " +
                Hex32(address) + ":" + Hex32(length));
        }
    }
    const std::vector<HexRecord> records =
        options.merge ? MergedRecords(hex, memory) : FittedRecords(hex);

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
        if (binary.size() > 255) {  // only a HexFile built by hand, not one read, gets here
            return Refuse("a record of " + std::to_string(record.data.size()) +
                          " data bytes does not fit an image record");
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
    HexAddressing addressing;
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
        } else if (record.type == HEX_DATA) {
            addressing.Place(record);
            hex.records.push_back(std::move(record));
        } else {
            addressing.Follow(record);
        }
        at += 1 + length;
    }
    report.streamWhole = at >= image.size() || image.size() <= IMAGE_HEADER_SIZE_BYTES;
    if (const auto runs = OrderedRuns(hex)) {
        // A map of every byte costs far more than reading a large image does.
        report.hasData = !runs->empty();
        if (report.hasData) {
            report.dataStart = static_cast<std::uint32_t>(runs->front().start);
            report.dataEnd = static_cast<std::uint32_t>(runs->back().start + runs->back().size);
        }
        report.regionCrc = RunsCrc(*runs, report.verifyAddress, report.verifyLength);
        return report;
    }
    const auto memory = hex.Memory();
    report.hasData = !memory.empty();
    if (report.hasData) {
        report.dataStart = memory.begin()->first;
        report.dataEnd = memory.rbegin()->first + 1;
    }
    report.regionCrc = RegionCrc(memory, report.verifyAddress, report.verifyLength);
    return report;
}

namespace {

// A whole decimal number, or hex after 0x; no sign, no space, at most 32 bits.
bool ParseNumber(std::string_view text, std::uint32_t& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

RegionParse ParseRegion(std::string_view text) {
    RegionParse parsed;
    const std::size_t colon = text.find(':');
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), address) ||
        !ParseNumber(text.substr(colon + 1), length)) {
        parsed.error =
            "--region wants ADDRESS:LENGTH of at most 32 bits each, e.g. "
            "0x1D004000:0x8000, not '" +
            std::string(text) + "'";
        return parsed;
    }
    parsed.error = RegionShapeError(address, length);
    parsed.ok = parsed.error.empty();
    parsed.region = {address, length};
    return parsed;
}

}  // namespace brenvo
