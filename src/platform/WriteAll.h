// Writes a whole byte run to an open file, the way the tools write the images and reports they
// make: a short write is carried on, an interrupted one retried, and a failure is told with the
// system's reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brenvo::platform {

// Writes `size` bytes to the file descriptor `fd` (on Windows a C runtime descriptor). Returns how
// many were written: `size`, or fewer when a write failed; then `error`, when given, says why.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                     std::string* error = nullptr);

// How often an open that waits for a FIFO's reader tries again.
inline constexpr std::chrono::milliseconds READER_POLL{50};

enum class OpenOutcome {
    OPENED,
    NO_READER,    // a FIFO that nobody opened for reading within the patience given
    INTERRUPTED,  // the interruption flag turned true while waiting for a reader
    FAILED,       // the system refused; `error` says why
};

// Opens `path` for writing from its start, as a shell's `>` does: a regular file is made (for
// everyone the umask lets in) or emptied, a FIFO or a device is written into. The descriptor for
// WriteAll is put in `fd` (-1 unless OPENED); it is not inherited by programs this one starts.
//
// A FIFO without a reader would hold a plain open for as long as nobody comes, deaf to every stop
// request: it is opened without blocking instead, tried again every READER_POLL while `interrupted`
// (may be null) stays false, until `patience` has passed (zero: one try). Once open, it writes as
// a blocking descriptor does. Windows has no FIFOs in its file names: there it is one plain open.
OpenOutcome OpenForWriting(const std::filesystem::path& path, int& fd, std::string& error,
                           std::chrono::milliseconds patience = {},
                           const std::atomic<bool>* interrupted = nullptr);

// Closes a descriptor OpenForWriting gave.
void CloseWritten(int fd);

}  // namespace brenvo::platform
