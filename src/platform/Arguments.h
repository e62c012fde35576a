// The program's arguments as UTF-8 text (and its own executable), the form file names take
// everywhere in the loader (see FileNames.h). On Windows the C runtime's narrow argv holds them in
// the ANSI code page, where a name outside it is lost, so they are taken from the wide command line
// instead; on POSIX they are the bytes the system gave.
#pragma once

#include <string>
#include <vector>

namespace brenvo::platform {

// The arguments after the program's name. `argc` and `argv` are main's.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// This program's own executable, for starting it again: "/proc/self/exe" on Linux (the file
// itself, even if its name has changed since), its full path as UTF-8 on Windows.
std::string ProgramPath();

}  // namespace brenvo::platform
