#include "IntelHex.h"

#include <algorithm>

namespace brenvo {
namespace {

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

HexResult Fail(int line, const std::string& what) {
    HexResult result;
    result.error = "line " + std::to_string(line) + ": " + what;
    return result;
}

}  // namespace

std::uint8_t HexChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    return static_cast<std::uint8_t>(-sum);
}

std::uint32_t ExtendedAddress(const HexRecord& record) {
    return static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1])
           << (record.type == HEX_EXTENDED_LINEAR ? 16 : 4);
}

Bytes HexRecord::Binary() const {
    Bytes out(4 + data.size() + 1);
    out[0] = static_cast<std::uint8_t>(data.size());
    out[1] = static_cast<std::uint8_t>(offset >> 8);
    out[2] = static_cast<std::uint8_t>(offset & 0xFF);
    out[3] = type;
    std::copy(data.begin(), data.end(), out.begin() + 4);
    out.pop_back();
    out.push_back(HexChecksum(out.data(), out.size()));
    return out;
}

bool DecodeBinaryRecord(const std::uint8_t* bytes, std::size_t length, HexRecord& record) {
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
                memory[record.address + static_cast<std::uint32_t>(i)] = record.data[i];
            }
        }
    }
    return memory;
}

HexResult ParseIntelHex(std::istream& in) {
    HexResult result;
    std::uint32_t extended = 0;
    bool ended = false;
    std::map<std::uint32_t, std::uint32_t> spans;  // start -> end of the data so far
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        if (text.empty()) {
            continue;
        }
        if (ended) {
            return Fail(line, "record after the end-of-file record");
        }
        if (text[0] != ':') {
            return Fail(line, "a record must start with ':'");
        }
        if ((text.size() - 1) % 2 != 0) {
            return Fail(line, "odd number of hex digits");
        }
        Bytes bytes;
        for (std::size_t i = 1; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]);
            const int low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) {
                return Fail(line,
                            "'" + text.substr(high < 0 ? i : i + 1, 1) + "' is not a hex digit");
            }
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        if (bytes.size() < 5 || bytes.size() != 5u + bytes[0]) {
            return Fail(line, "record length does not match its byte count");
        }
        HexRecord record;
        if (!DecodeBinaryRecord(bytes.data(), bytes.size(), record)) {
            return Fail(line, "bad checksum");
        }
        switch (record.type) {
            case HEX_DATA: {
                record.address = extended + record.offset;
                const std::uint32_t end =
                    record.address + static_cast<std::uint32_t>(record.data.size());
                if (record.data.empty()) {
                    break;
                }
                auto next = spans.lower_bound(record.address);
                const bool hitsNext = next != spans.end() && next->first < end;
                const bool hitsPrevious =
                    next != spans.begin() && std::prev(next)->second > record.address;
                if (hitsNext || hitsPrevious) {
                    return Fail(line, "data overlaps data given earlier");
                }
                spans.emplace(record.address, end);
                break;
            }
            case HEX_END_OF_FILE:
                ended = true;
                break;
            case HEX_EXTENDED_SEGMENT:
            case HEX_EXTENDED_LINEAR:
                if (record.data.size() != 2) {
                    return Fail(line, "an extended address record carries two bytes");
                }
                extended = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1])
                           << (record.type == HEX_EXTENDED_LINEAR ? 16 : 4);
                break;
            case HEX_START_SEGMENT:
            case HEX_START_LINEAR:
                break;
            default:
                return Fail(line, "unknown record type " + std::to_string(record.type));
        }
        result.file.records.push_back(std::move(record));
    }
    if (!ended) {
        return Fail(line + 1, "missing end-of-file record");
    }
    result.ok = true;
    return result;
}

}  // namespace brenvo
