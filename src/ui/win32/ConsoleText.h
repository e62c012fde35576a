// Text for the user who started the program from a command line. brenvo-loader.exe is a window
// program: Windows gives it no console of its own, so what --help and --version print goes to its
// standard output when that leads somewhere (a file, a pipe, a console), else to the console of
// the program that started it; started from Explorer there is none, and the caller shows a
// message box instead. Errors go to standard error the same way.
#pragma once

#include <string>

namespace brenvo::ui::win32 {

enum class Stream { STANDARD_OUTPUT, STANDARD_ERROR };

// Writes `text` (UTF-8) whole; false when there is nowhere to write it or the write failed.
bool WriteToConsole(const std::string& text, Stream stream);

}  // namespace brenvo::ui::win32
