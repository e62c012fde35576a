// Text from outside (a file name, above all) as it may be shown in a log line or message: its
// control characters are spelled out, so that a name holding a line feed can never start a line of
// its own and pass for one the program wrote ("\nVerification successfull\n"), nor move a
// terminal's cursor. Everything else, UTF-8 included, stays as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace brenvo {

// C0 controls and DEL become \n, \r, \t or \xNN; the C1 controls U+0080..U+009F (a terminal takes
// U+009B as the start of an escape sequence) become \xC2\xNN. A backslash stays one: the escapes
// are for reading, and a Windows path keeps its look.
inline std::string EscapeControl(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    const auto hex = [&shown](unsigned char byte) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "\\x%02X", byte);
        shown += digits;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            hex(byte);
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace brenvo
