// A reference frame encoder for tests, written out from the frame layout with a bit-at-a-time CRC,
// to hold the loader's table-driven codec against.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvo::test {

inline std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& data) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

// SOH, the payload and its CRC (low byte first) with 01, 04 and 10 escaped by 10, then EOT.
inline std::vector<std::uint8_t> ReferenceFrame(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> body = payload;
    const std::uint16_t crc = BitwiseCrc(payload);
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    std::vector<std::uint8_t> frame = {0x01};
    for (std::uint8_t b : body) {
        if (b == 0x01 || b == 0x04 || b == 0x10) {
            frame.push_back(0x10);
        }
        frame.push_back(b);
    }
    frame.push_back(0x04);
    return frame;
}

}  // namespace brenvo::test
