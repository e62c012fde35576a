// Writes a whole byte run to an open file, the way the tools write the images and reports they
// make: a short write is carried on, an interrupted one retried, and a failure is told with the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brenvo::platform {

// Writes `size` bytes to the file descriptor `fd` (on Windows a C runtime descriptor). Returns how
// many were written: `size`, or fewer when a write failed; then `error`, when given, says why.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                     std::string* error = nullptr);

// Opens `path` for writing from its start, as a shell's `>` does: a regular file is made (for
// everyone the umask lets in) or emptied, a FIFO or a device is written into. Returns the
// descriptor for WriteAll, or -1 with the system's reason in `error`. Not inherited by programs
// this one starts.
int OpenForWriting(const std::filesystem::path& path, std::string& error);

// Closes a descriptor OpenForWriting gave.
void CloseWritten(int fd);

}  // namespace brenvo::platform
