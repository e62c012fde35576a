// Reading a firmware file whole, once. Everything the loader and the tools do with an image or a
// HEX file after that works on these bytes, never on the path again: a file replaced meanwhile
// changes nothing of what is checked, programmed, verified and reported.
#pragma once

#include <cstdint>
#include <string>

#include "Bytes.h"

namespace brenvo {

// Far more than the device's flash could ever need, in HEX text as well: a file beyond it is no
// firmware image, and reading it would only cost memory and time.
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = 16u << 20;

struct FileRead {
    bool ok = false;
    Bytes bytes;
    // When not ok, why, without the file's name (the caller names it once): "it is a directory",
    // "cannot open it: No such file or directory", ...
    std::string error;
};

// Reads the regular file at `path`, of at most `limit` bytes. A directory, a FIFO, a device (such
// as /dev/zero) or anything else that is not a regular file is refused at once with its kind, and
// so is a file larger than `limit`, before any byte is read; the open never blocks (a FIFO without
// a writer included), and no more than `limit` bytes are ever read, even from a file that grows.
FileRead ReadWholeFile(const std::string& path, std::uint64_t limit = MAX_IMAGE_FILE_BYTES);

}  // namespace brenvo
