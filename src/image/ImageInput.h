// The IMAGE brenvo-flash is given, made ready for the core: the file read once and made an image
// (a firmware image file as it is, an Intel HEX file built in memory exactly as `brenvo-image
// build` builds it) and checked by the loader's one rule, before any device is searched for, so a
// bad file never costs a device wait, let alone an erase. The core then loads these very bytes
// (CLoadedChooser): what is hashed, programmed, verified and reported is what was read here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ImageBuilder.h"
#include "ImageLoad.h"

namespace brenvo::flash {

struct PreparedImage {
    bool ok = false;
    std::string error;  // why not, when not ok: one line naming the file once
    // The command line asked for something this input cannot do (HEX options with a .bin).
    bool usageError = false;
    std::string userPath;  // the path as given
    bool fromHex = false;
    std::vector<std::uint8_t> bytes;  // the image's bytes, header and records
    ImageReport report;
    std::vector<std::string> warnings;  // the image is good, but something deserves a look
    ImageLoad load;                     // what the core's Load File is handed
    // Data bytes programmed up to and including each record, in record order: what the progress
    // count of records read comes to in firmware bytes.
    std::vector<std::uint64_t> dataBytesThrough;

    std::uint64_t DataBytes() const {
        return dataBytesThrough.empty() ? 0 : dataBytesThrough.back();
    }
    // Data bytes of the first `records` records.
    std::uint64_t DataBytesOfRecords(std::uint64_t records) const;
};

// Reads IMAGE and makes it ready. `options` apply to a HEX file only: `hexOptionsGiven` with a
// .bin is refused, as the image is already built.
PreparedImage PrepareImage(const std::string& path, const BuildOptions& options,
                           bool hexOptionsGiven);

// The records of an image file's bytes (after its header, each without its length byte), as one
// run the way CMD_PROGRAM carries them: what a simulated device is preloaded with.
Bytes RecordRun(const std::vector<std::uint8_t>& image);

}  // namespace brenvo::flash
