// Text between the core (UTF-8) and the window system (UTF-16). Bytes that are not UTF-8 become
// U+FFFD on the way in; nothing is lost on the way out.
#pragma once

#include <string>
#include <string_view>

namespace brenvo::ui::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace brenvo::ui::win32
