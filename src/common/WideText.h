// Wide-character text from a library (hidapi gives the device's strings so) as UTF-8, the one
// encoding of text inside the loader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvo {

// wchar_t holds UTF-32 where it has 32 bits (Linux, macOS) and UTF-16 where it has 16 (Windows).
// What is no character (a lone surrogate, a value past U+10FFFF) becomes U+FFFD.
inline std::string Utf8FromWideText(std::wstring_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<std::uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
                const auto low = static_cast<std::uint32_t>(text[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        if ((code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            utf8.push_back(static_cast<char>(code));
            continue;
        }
        const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
        static constexpr std::uint8_t LEAD[] = {0, 0xC0, 0xE0, 0xF0};
        utf8.push_back(static_cast<char>(LEAD[tail] | code >> (6 * tail)));
        for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6) {
            utf8.push_back(static_cast<char>(0x80 | ((code >> shift) & 0x3F)));
        }
    }
    return utf8;
}

// The same for a NUL-terminated string; null gives empty text.
inline std::string Utf8FromWideText(const wchar_t* text) {
    return text == nullptr ? std::string() : Utf8FromWideText(std::wstring_view(text));
}

}  // namespace brenvo
