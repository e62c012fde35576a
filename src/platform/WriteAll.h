// Writes a whole byte run to an open file, the way the tools write the images and reports they
// make: a short write is carried on, an interrupted one retried, and a failure is told with the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brenvo::platform {

// Writes `size` bytes to the file descriptor `fd` (on Windows a C runtime descriptor). Returns how
// many were written: `size`, or fewer when a write failed; then `error`, when given, says why.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                     std::string* error = nullptr);

}  // namespace brenvo::platform
