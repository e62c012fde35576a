/*
 * Converts Intel HEX between text, records and binary form, and works out where each data byte
 * lands. ParseIntelHex takes one line at a time: it turns the digits into bytes, has
 * DecodeBinaryRecord check the checksum and HexRecordShapeError the form, then places data records
 * with HexAddressing. TakeData enters their addresses in DataSpans to find overlaps. The base
 * address carries over from record to record, so records must be handled in file order. The first
 * fault ends the parse with its line number.
 */
#include "IntelHex.h"

#include <algorithm>
#include <cstdio>

namespace brenvo {
namespace {

// DOS tools end a text file with Ctrl-Z; it may follow the end-of-file record.
constexpr char CTRL_Z = '\x1A';
// One past the last 32-bit address, so it needs 64 bits, as do the range ends compared with it.
constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;
constexpr std::uint32_t SEGMENT_SIZE = 0x10000;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool IsBlank(char c) {
    // Carriage return counts as blank because getline splits at LF and leaves the CR of a CRLF
    // line in the text.
    return c == ' ' || c == '\t' || c == '\r';
}

void TrimEnd(std::string& text) {
    while (!text.empty() && IsBlank(text.back())) {
        text.pop_back();
    }
}

// A character as the message shows it: control characters and bytes beyond ASCII would be
// invisible or garble the terminal, so they are spelled out.
std::string Quoted(char c) {
    if (c == '\r') {
        return "'\\r'";
    }
    if (c == '\t') {
        return "'\\t'";
    }
    // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + c + "'";
    }
    char text[8];
    std::snprintf(text, sizeof text, "'\\x%02X'", static_cast<unsigned>(byte));
    return text;
}

HexResult Fail(int line, const std::string& what) {
    HexResult result;
    result.error = "line " + std::to_string(line) + ": " + what;
    return result;
}

}  // namespace

std::string HexRecordShapeError(const HexRecord& record) {
    switch (record.type) {
        case HEX_DATA:
            return {};
        case HEX_END_OF_FILE:
            return record.data.empty() ? "" : "an end-of-file record carries no data";
        case HEX_EXTENDED_SEGMENT:
        case HEX_EXTENDED_LINEAR:
            return record.data.size() == 2 && record.offset == 0
                       ? ""
                       : "an extended address record carries two bytes at address 0000";
        case HEX_START_SEGMENT:
        case HEX_START_LINEAR:
            return record.data.size() == 4 ? "" : "a start address record carries four bytes";
        default:
            return "unknown record type " + std::to_string(record.type);
    }
}

namespace {

// The address ranges given data so far, [start, end) with end up to 4 GiB.
class DataSpans {
public:
    // False when [start, end) overlaps a range added before.
    bool Add(std::uint64_t start, std::uint64_t end) {
        // Stored ranges never overlap, so only the first one starting at or after start and the
        // one before it can be hit. Ends are exclusive: after [0x100, 0x110), a range from 0x110
        // is accepted, but one from 0x108 is refused because 0x110 > 0x108.
        auto next = m_spans.lower_bound(start);
        const bool hitsNext = next != m_spans.end() && next->first < end;
        const bool hitsPrevious = next != m_spans.begin() && std::prev(next)->second > start;
        if (hitsNext || hitsPrevious) {
            return false;
        }
        m_spans.emplace(start, end);
        return true;
    }

private:
    // Start of each range mapped to its exclusive end.
    std::map<std::uint64_t, std::uint64_t> m_spans;
};

// Records the data record's addresses; the error when they overlap earlier data or leave the
// 4 GiB address space.
std::string TakeData(const HexRecord& record, DataSpans& spans) {
    const std::uint64_t start = record.address;
    const std::uint64_t end = start + record.data.size();
    // An empty range must not be stored: one at 0x100 would make later data starting at 0x100
    // count as an overlap.
    if (record.data.empty()) {
        return {};
    }
    bool apart = true;
    if (record.wrapsInSegment) {
        const std::uint64_t segmentStart = record.address - record.offset;
        const std::uint64_t segmentEnd = segmentStart + SEGMENT_SIZE;
        if (end > segmentEnd) {
            // A record that wraps covers two ranges. With the segment at 0x10000, 16 bytes at
            // offset 0xFFF8 run to 0x20008, so they take [0x1FFF8, 0x20000) and [0x10000,
            // 0x10008).
            apart = spans.Add(start, segmentEnd) &&
                    spans.Add(segmentStart, segmentStart + (end - segmentEnd));
        } else {
            apart = spans.Add(start, end);
        }
    } else if (end > ADDRESS_SPACE_END) {
        // Ending exactly at the limit is allowed: 16 bytes at 0xFFFFFFF0 fit, 17 do not.
        return "data runs past the end of the 4 GiB address space";
    } else {
        apart = spans.Add(start, end);
    }
    return apart ? "" : "data overlaps data given earlier";
}

}  // namespace

std::uint8_t HexChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    // Negating modulo 256 makes the total zero: the bytes 00 00 00 01 sum to 01 and give FF.
    return static_cast<std::uint8_t>(-sum);
}

void HexAddressing::Follow(const HexRecord& record) {
    if ((record.type == HEX_EXTENDED_SEGMENT || record.type == HEX_EXTENDED_LINEAR) &&
        record.data.size() == 2) {
        segment = record.type == HEX_EXTENDED_SEGMENT;
        // A segment value counts units of 16 bytes, and a linear value is the upper half of the
        // address: 0x1000 gives 0x10000 as a segment, while 0x0800 gives 0x08000000 as linear. The
        // cast comes before the shift so that a value with its top bit set does not overflow a
        // signed int.
        base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1])
               << (segment ? 4 : 16);
    }
}

void HexAddressing::Place(HexRecord& record) const {
    record.address = base + record.offset;
    record.wrapsInSegment = segment;
}

std::uint32_t HexRecord::ByteAddress(std::size_t index) const {
    if (wrapsInSegment) {
        // Taking the offset off gives the segment's base, and the modulo wraps the rest. For
        // address 0x1FFFF with offset 0xFFFF, byte 1 lands at 0x10000.
        return address - offset + ((offset + static_cast<std::uint32_t>(index)) % SEGMENT_SIZE);
    }
    return address + static_cast<std::uint32_t>(index);
}

Bytes HexRecord::Binary() const {
    Bytes out(4 + data.size() + 1);
    out[0] = static_cast<std::uint8_t>(data.size());
    out[1] = static_cast<std::uint8_t>(offset >> 8);
    out[2] = static_cast<std::uint8_t>(offset & 0xFF);
    out[3] = type;
    std::copy(data.begin(), data.end(), out.begin() + 4);
    // The last place was reserved for the checksum. It is removed first so that out.size() covers
    // just the bytes to be summed.
    out.pop_back();
    out.push_back(HexChecksum(out.data(), out.size()));
    return out;
}

bool DecodeBinaryRecord(const std::uint8_t* bytes, std::size_t length, HexRecord& record) {
    // The order matters: the length is tested before bytes[0] is read, and the full size before
    // the checksum at the end is used. A count of 16 needs exactly 21 bytes. The address is not
    // set here; HexAddressing::Place does that.
    if (length < 5 || length != 5u + bytes[0] ||
        HexChecksum(bytes, length - 1) != bytes[length - 1]) {
        return false;
    }
    record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes + 4, bytes + 4 + bytes[0]);
    return true;
}

std::map<std::uint32_t, std::uint8_t> HexFile::Memory() const {
    std::map<std::uint32_t, std::uint8_t> memory;
    for (const HexRecord& record : records) {
        if (record.type == HEX_DATA) {
            for (std::size_t i = 0; i < record.data.size(); ++i) {
                // Needs records that have been through Place. Should two records give the same
                // address, the later one wins; ParseIntelHex refuses such files.
                memory[record.ByteAddress(i)] = record.data[i];
            }
        }
    }
    return memory;
}

HexResult ParseIntelHex(std::istream& in) {
    HexResult result;
    HexAddressing addressing;
    bool ended = false;
    DataSpans spans;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (line == 1 && text.starts_with(UTF8_BYTE_ORDER_MARK)) {
            text.erase(0, UTF8_BYTE_ORDER_MARK.size());
        }
        TrimEnd(text);
        const std::size_t ctrlZ = text.find(CTRL_Z);
        const bool endOfText = ctrlZ != std::string::npos;
        if (endOfText) {
            for (std::size_t i = ctrlZ; i < text.size(); ++i) {
                if (text[i] != CTRL_Z && !IsBlank(text[i])) {
                    return Fail(line, Quoted(text[i]) + " after Ctrl-Z");
                }
            }
            text.erase(ctrlZ);
            // Blanks that stood before the Ctrl-Z are now at the end of the line, where the first
            // trim could not reach them.
            TrimEnd(text);
        }
        if (!text.empty()) {
            if (ended) {
                return Fail(line, "record after the end-of-file record");
            }
            if (text[0] != ':') {
                return Fail(line, "a record must start with ':', not " + Quoted(text[0]));
            }
            // Checking all the characters first means HexDigit cannot return -1 in the conversion
            // below.
            for (std::size_t i = 1; i < text.size(); ++i) {
                if (HexDigit(text[i]) < 0) {
                    return Fail(line, Quoted(text[i]) + " is not a hex digit");
                }
            }
            if ((text.size() - 1) % 2 != 0) {
                return Fail(line, "odd number of hex digits");
            }
            Bytes bytes;
            for (std::size_t i = 1; i < text.size(); i += 2) {
                bytes.push_back(
                    static_cast<std::uint8_t>(HexDigit(text[i]) << 4 | HexDigit(text[i + 1])));
            }
            // DecodeBinaryRecord tests the length too, but returns only false. Testing it here
            // leaves the checksum as the one cause of a failure there.
            if (bytes.size() < 5 || bytes.size() != 5u + bytes[0]) {
                return Fail(line, "record length does not match its byte count");
            }
            HexRecord record;
            if (!DecodeBinaryRecord(bytes.data(), bytes.size(), record)) {
                return Fail(line, "bad checksum");
            }
            if (const std::string wrong = HexRecordShapeError(record); !wrong.empty()) {
                return Fail(line, wrong);
            }
            if (record.type == HEX_DATA) {
                // Place must run before TakeData, which works from record.address and
                // wrapsInSegment.
                addressing.Place(record);
                if (const std::string wrong = TakeData(record, spans); !wrong.empty()) {
                    return Fail(line, wrong);
                }
            }
            addressing.Follow(record);
            if (record.type == HEX_END_OF_FILE) {
                ended = true;
            }
            result.file.records.push_back(std::move(record));
        }
        // Tested after the line's record is handled, so a Ctrl-Z on the same line as the
        // end-of-file record is accepted.
        if (endOfText && !ended) {
            return Fail(line, "Ctrl-Z before the end-of-file record");
        }
    }
    if (!ended) {
        return Fail(line + 1, "missing end-of-file record");
    }
    result.ok = true;
    return result;
}

}  // namespace brenvo
