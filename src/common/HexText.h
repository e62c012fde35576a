// Numbers as the programs show them to people: upper-case hexadecimal behind "0x", padded to the
// width of their type, so that addresses and CRCs line up and read the same in every message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brenvo {

// "0x" and `digits` upper-case hex digits at least (more when the value needs them).
inline std::string HexText(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

inline std::string Hex8(std::uint64_t value) {
    return HexText(value, 2);
}
inline std::string Hex16(std::uint64_t value) {
    return HexText(value, 4);
}
inline std::string Hex32(std::uint64_t value) {
    return HexText(value, 8);
}

}  // namespace brenvo
