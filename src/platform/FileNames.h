// File names are UTF-8 text everywhere in the loader: on the command line, in the log lines and
// in the reports. Every file the loader opens by name is opened through the path these give, so
// that on Windows, whose names are UTF-16, any name opens; on POSIX a name is the bytes the
// system gave and passes through unchanged (it need not be valid UTF-8: the log and the reports
// escape what is not).
#pragma once

#include <filesystem>
#include <string>

namespace brenvo::platform {

// The path to open for a file name given as UTF-8 text.
std::filesystem::path PathFromName(const std::string& name);

// A path's name as UTF-8 text (on POSIX: its bytes).
std::string NameFromPath(const std::filesystem::path& path);

// Whether `path` names a device, FIFO or socket rather than a file or folder: something written
// into, never replaced. On Windows that includes the reserved names (NUL, CON, COM1, nul.txt...),
// which std::filesystem takes for files that do not exist.
bool IsDevice(const std::filesystem::path& path);

}  // namespace brenvo::platform
