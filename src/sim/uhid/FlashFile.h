// The flash file a simulated device keeps across runs: the whole program flash, from its base to
// its end, byte for byte, as brenvo-flash --sim-save-flash writes DIR/PORT.bin. A device started
// on the file holds what it held when the file was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "SimConfig.h"

namespace brenvo::sim::uhid {

struct FlashFileRead {
    bool exists = false;  // false: no such file, and no error
    std::vector<std::uint8_t> contents;
    std::string error;  // set when the file exists but cannot be taken
};

// Reads `path`, which must hold exactly `size` bytes when it exists.
FlashFileRead ReadFlashFile(const std::string& path, std::size_t size);

// Writes `contents` whole to `path` through a temporary file beside it, renamed over it when
// complete, so that a reader never sees half a flash. False, with `error`, when it could not.
bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& contents,
                    std::string& error);

// The records (as CMD_PROGRAM carries them) that bring an erased device's application flash to
// `contents` (a whole flash of `config`'s map): what SimConfig::preloadRecords takes. The
// bootloader's region is the device's own and not part of them.
Bytes RecordsOfFlash(const std::vector<std::uint8_t>& contents, const SimConfig& config);

}  // namespace brenvo::sim::uhid
