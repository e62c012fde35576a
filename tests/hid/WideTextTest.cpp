// The device's strings as hidapi gives them (wide characters) turned into UTF-8.
#include <gtest/gtest.h>

#include "WideText.h"

namespace brenvo {
namespace {

TEST(WideText, EveryLengthOfUtf8AndWhatIsNoCharacter) {
    const struct {
        std::wstring wide;
        const char* utf8;
    } cases[] = {
        {L"", ""},
        {L"Brenvo 44.1KHz", "Brenvo 44.1KHz"},
        {L"\u00e9\u00df", "\xc3\xa9\xc3\x9f"},                        // two bytes each
        {L"\u20ac\u041f\uffff", "\xe2\x82\xac\xd0\x9f\xef\xbf\xbf"},  // three, two, three
        {L"\U0001F50A", "\xf0\x9f\x94\x8a"},  // four (a surrogate pair where wchar_t is 16 bits)
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\xef\xbf\xbdx"},  // lone surrogate
        {std::wstring(1, static_cast<wchar_t>(0xDC00)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8FromWideText(c.wide), c.utf8) << c.utf8;
    }
    EXPECT_EQ(Utf8FromWideText(static_cast<const wchar_t*>(nullptr)), "");
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(Utf8FromWideText(std::wstring(1, static_cast<wchar_t>(0x110000))),
                  "\xef\xbf\xbd");
    }
}

}  // namespace
}  // namespace brenvo
