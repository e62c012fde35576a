// A Windows program receives its arguments as one command line, which its C runtime splits again
// (the MSVCRT rules, the same as CommandLineToArgvW's for every word after the program's name).
// Starting this program once per device must hand each child its arguments unchanged, a file name
// with spaces, quotes or trailing backslashes included, so each word is quoted here so that the
// split gives it back exactly. Plain text: the same on every system, so its table runs everywhere.
#pragma once

#include <string>
#include <vector>

namespace brenvo::flash {

// One argument as the MSVCRT split gives it back: unchanged when it has no space, tab, line break
// or quote and is not empty; otherwise in quotes, with each quote escaped by a backslash and the
// backslashes before a quote (or before the closing quote) doubled.
std::string QuoteWindowsArgument(const std::string& argument);

// The whole command line: the program's name in quotes (it is split without backslash escapes,
// and a Windows file name holds no quote), then every argument quoted as above, joined by spaces.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace brenvo::flash
