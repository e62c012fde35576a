// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
#pragma once

#include <cstdint>

namespace brenvo {

// CRC of the first `count` bytes of `data`; 0x0000 for no bytes.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t count);

// Continues a CRC over more bytes: Crc16Update(Crc16(a), b) == Crc16(a followed by b).
std::uint16_t Crc16Update(std::uint16_t crc, const std::uint8_t* data, std::uint32_t count);

}  // namespace brenvo
