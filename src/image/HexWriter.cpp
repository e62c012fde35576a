/*
 * Turns each record's binary bytes into two hex digits apiece, high half first, and tests the
 * stream once at the end, since a failure sticks.
 */
#include "HexWriter.h"

namespace brenvo {

bool WriteIntelHex(std::ostream& out, const HexFile& hex) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string line;
    for (const HexRecord& record : hex.records) {
        line.assign(1, ':');
        for (std::uint8_t byte : record.Binary()) {
            line.push_back(DIGITS[byte >> 4]);
            line.push_back(DIGITS[byte & 0x0F]);
        }
        line.push_back('\n');
        out << line;
    }
    return static_cast<bool>(out);
}

}  // namespace brenvo
