#include "Crc16.h"

#include <array>

namespace brenvo {
namespace {

// Entry i is the carry-less product of i and the polynomial, so the CRC advances a nibble at a
// time from 32 bytes of table.
constexpr std::array<std::uint16_t, 16> MakeNibbleTable() {
    std::array<std::uint16_t, 16> table{};
    for (unsigned i = 0; i < 16; ++i) {
        std::uint16_t product = 0;
        for (unsigned bit = 0; bit < 4; ++bit) {
            if (i & (1u << bit)) {
                product ^= static_cast<std::uint16_t>(0x1021u << bit);
            }
        }
        table[i] = product;
    }
    return table;
}

constexpr auto NIBBLE_TABLE = MakeNibbleTable();
static_assert(NIBBLE_TABLE[1] == 0x1021 && NIBBLE_TABLE[15] == 0xF1EF);

std::uint16_t StepNibble(std::uint16_t crc, unsigned nibble) {
    const unsigned index = (nibble ^ (crc >> 12)) & 0x0F;
    return static_cast<std::uint16_t>((crc << 4) ^ NIBBLE_TABLE[index]);
}

}  // namespace

std::uint16_t Crc16Update(std::uint16_t crc, const std::uint8_t* data, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        crc = StepNibble(crc, data[i] >> 4);
        crc = StepNibble(crc, data[i] & 0x0F);
    }
    return crc;
}

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t count) {
    return Crc16Update(0, data, count);
}

}  // namespace brenvo
