// Intel HEX files: reading them into records, and the records' binary form, which is also how
// records stand in a firmware image and how the device reads a CMD_PROGRAM chunk.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace brenvo {

enum HexRecordType : std::uint8_t {
    HEX_DATA = 0x00,
    HEX_END_OF_FILE = 0x01,
    HEX_EXTENDED_SEGMENT = 0x02,
    HEX_START_SEGMENT = 0x03,
    HEX_EXTENDED_LINEAR = 0x04,
    HEX_START_LINEAR = 0x05,
};

struct HexRecord {
    std::uint8_t type = HEX_DATA;
    std::uint16_t offset = 0;
    Bytes data;
    std::uint32_t address = 0;  // absolute address of the first data byte (data records)
    // Under an extended segment address (02) the offset of each byte wraps inside the 64 KiB
    // segment: data at offset 0xFFFF goes on at the segment's start, not past its end.
    bool wrapsInSegment = false;

    // Absolute address of data byte `index`.
    std::uint32_t ByteAddress(std::size_t index) const;

    // count, address high, address low, type, data, checksum
    Bytes Binary() const;
};

// Where the data records that follow land: set by the last extended segment (02) or extended
// linear (04) record, linear 0 before either. The HEX reader and the image inspector share it so
// that both place a byte alike.
struct HexAddressing {
    std::uint32_t base = 0;
    bool segment = false;

    // Takes up an extended address record (two data bytes); other records change nothing.
    void Follow(const HexRecord& record);
    // Gives a data record its address under the current base.
    void Place(HexRecord& record) const;
};

struct HexFile {
    std::vector<HexRecord> records;  // in file order, the end-of-file record last
    std::map<std::uint32_t, std::uint8_t> Memory() const;
};

struct HexResult {
    bool ok = false;
    HexFile file;
    std::string error;  // "line N: what is wrong" when not ok
};

// Reads a whole HEX file. Refuses bad characters, an odd number of digits, a length that does
// not match the record, a bad checksum, an unknown record type or one of the wrong length or
// address field, data that overlaps earlier data or runs past 4 GiB, anything but blank space
// after the end-of-file record, and a missing end-of-file record. Takes, as common tools write
// them, LF or CRLF line ends, spaces and tabs at the end of a line, Ctrl-Z (the old DOS end of
// file) after the end-of-file record, and the UTF-8 byte-order mark some Windows editors put first.
HexResult ParseIntelHex(std::istream& in);

// The UTF-8 byte-order mark, which a text file may start with.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Sums to zero with the record's other bytes.
std::uint8_t HexChecksum(const std::uint8_t* bytes, std::size_t count);

// What is wrong with a record's length or address field for its type (two bytes at address 0 for
// an extended address, four for a start address, none for the end of file), or an unknown type;
// empty when nothing.
std::string HexRecordShapeError(const HexRecord& record);

// A binary record parsed back: false when it is cut short or its checksum is wrong.
bool DecodeBinaryRecord(const std::uint8_t* bytes, std::size_t length, HexRecord& record);

}  // namespace brenvo
