/*
 * Holds program flash as a byte array and applies chunks of HEX records to it in two passes: the
 * first walks and checks every record and collects the writes, the second ANDs them into the
 * array. Addressing set by extended address records outlives a chunk, so chunks have to come in
 * file order. A copy of the last accepted chunk, with the addressing it began with, lets a repeat
 * be recognised. An erase or a preload resets the addressing and drops that copy.
 */
#include "DeviceFlash.h"

#include <algorithm>

#include "Crc16.h"

namespace brenvo::sim {
namespace {

constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_END_OF_FILE = 0x01;
constexpr std::uint8_t RECORD_EXTENDED_SEGMENT = 0x02;
constexpr std::uint8_t RECORD_START_SEGMENT = 0x03;
constexpr std::uint8_t RECORD_EXTENDED_LINEAR = 0x04;
constexpr std::uint8_t RECORD_START_LINEAR = 0x05;
constexpr std::size_t RECORD_OVERHEAD = 5;  // count, address (2), type, checksum
constexpr std::uint32_t SEGMENT_SIZE = 0x10000;

// A stretch of bytes that passed the checks and waits to be written. The data pointer leads into
// the caller's chunk, so it is good only during that Program call.
struct Write {
    std::uint32_t address;
    const std::uint8_t* data;
    std::size_t length;
};

}  // namespace

DeviceFlash::DeviceFlash(const SimConfig& config)
    : m_base(config.flashBase),
      m_applicationStart(config.flashBase + config.bootRegionSize),
      m_flash(config.flashSize, 0xFF) {
    // Something of the bootloader's own in its region, so that an erase visibly keeps it.
    for (std::uint32_t i = 0; i < config.bootRegionSize && i < config.flashSize; ++i) {
        m_flash[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
}

void DeviceFlash::EraseApplication() {
    std::fill(m_flash.begin() + (m_applicationStart - m_base), m_flash.end(), std::uint8_t{0xFF});
    m_addressing = {};
    m_lastChunk.clear();
}

bool DeviceFlash::Preload(const Bytes& records) {
    const bool written = Program(records);
    m_addressing = {};
    m_lastChunk.clear();
    return written;
}

bool DeviceFlash::InApplication(std::uint32_t address, std::uint32_t length) const {
    // Summed in 64 bits: in 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and seem to end
    // inside flash.
    const std::uint64_t end = std::uint64_t{address} + length;
    return address >= m_applicationStart && end <= std::uint64_t{m_base} + m_flash.size();
}

bool DeviceFlash::Program(const Bytes& records) {
    // After an erase m_lastChunk is empty but m_lastChunkStartAddressing keeps its old value.
    // Without the emptiness test an empty chunk would count as a resend and bring that old
    // addressing back.
    const bool resend = !m_lastChunk.empty() && records == m_lastChunk;
    Addressing addressing = resend ? m_lastChunkStartAddressing : m_addressing;
    const Addressing startAddressing = addressing;

    // Check the whole chunk first: a rejected chunk writes nothing.
    std::vector<Write> writes;
    std::size_t at = 0;
    while (at < records.size()) {
        if (records.size() - at < RECORD_OVERHEAD) {
            return false;
        }
        const std::uint8_t count = records[at];
        const std::size_t length = RECORD_OVERHEAD + count;
        if (records.size() - at < length) {
            return false;
        }
        // The checksum byte makes the whole record add up to 0 modulo 256: 02 00 00 04 08 00 F2
        // sums to 0x100, which leaves 0.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) {
            sum = static_cast<std::uint8_t>(sum + records[at + i]);
        }
        if (sum != 0) {
            return false;
        }
        const std::uint32_t offset =
            static_cast<std::uint32_t>(records[at + 1] << 8 | records[at + 2]);
        const std::uint8_t type = records[at + 3];
        const std::uint8_t* data = records.data() + at + 4;
        switch (type) {
            case RECORD_DATA: {
                // A segment record past offset 0xFFFF goes on at the segment's start.
                const std::uint32_t first =
                    addressing.segment ? std::min<std::uint32_t>(count, SEGMENT_SIZE - offset)
                                       : count;
                // In a segment, offset 0xFFF8 with count 16 gives first = 8: eight bytes go to
                // base + 0xFFF8 and the other eight to the base itself.
                const std::uint32_t start = addressing.base + offset;
                // The bootloader's region and anything outside flash are protected.
                if (!InApplication(start, first) ||
                    (first < count && !InApplication(addressing.base, count - first))) {
                    return false;
                }
                writes.push_back({start, data, first});
                if (first < count) {
                    writes.push_back({addressing.base, data + first, count - first});
                }
                break;
            }
            case RECORD_EXTENDED_SEGMENT:
            case RECORD_EXTENDED_LINEAR:
                if (count != 2) {
                    return false;
                }
                addressing.segment = type == RECORD_EXTENDED_SEGMENT;
                // The same two bytes scale by record type: 0x1000 as a segment gives 0x10000,
                // 0x0800 as a linear address gives 0x08000000.
                addressing.base = static_cast<std::uint32_t>(data[0] << 8 | data[1])
                                  << (addressing.segment ? 4 : 16);
                break;
            case RECORD_END_OF_FILE:
            case RECORD_START_SEGMENT:
            case RECORD_START_LINEAR:
                break;
            default:
                return false;
        }
        at += length;
    }
    for (const Write& write : writes) {
        for (std::size_t i = 0; i < write.length; ++i) {
            // 0x3C written over 0xF0 leaves 0x30. A resend repeats the same ANDs at the same
            // addresses, so it changes nothing.
            m_flash[write.address - m_base + i] &= write.data[i];
        }
    }
    // Reached only by an accepted chunk; a refused one leaves the addressing and the remembered
    // chunk as they were.
    m_lastChunk = records;
    m_lastChunkStartAddressing = startAddressing;
    m_addressing = addressing;
    return true;
}

bool DeviceFlash::Crc(std::uint32_t address, std::uint32_t length, std::uint16_t& crc) const {
    const std::uint64_t end = std::uint64_t{address} + length;
    if (address < m_base || end > std::uint64_t{m_base} + m_flash.size()) {
        return false;
    }
    crc = Crc16(m_flash.data() + (address - m_base), length);
    return true;
}

}  // namespace brenvo::sim
