// The IMAGE brenvo-flash is given, made ready for the core: a firmware image file (.bin, "CKZ ")
// is used as it is; an Intel HEX file is built in memory exactly as `brenvo-image build` builds it
// and written to a private temporary file, whose path the file chooser then answers. Either way
// the image is checked whole before any device is searched for, so a bad file never costs a
// device wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "TempFile.h"

namespace brenvo::flash {

// A file in the temporary directory, readable by this user only, removed with the object.
class CPrivateTempFile {
public:
    // Writes `bytes`; check Ok().
    explicit CPrivateTempFile(const std::vector<std::uint8_t>& bytes);
    CPrivateTempFile(const CPrivateTempFile&) = delete;
    CPrivateTempFile& operator=(const CPrivateTempFile&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::unique_ptr<platform::CTempFile> m_file;
    std::string m_path;
};

struct PreparedImage {
    bool ok = false;
    std::string error;  // why not, when not ok
    // The command line asked for something this input cannot do (HEX options with a .bin).
    bool usageError = false;
    std::string userPath;  // the path as given
    std::string loadPath;  // what the chooser answers: userPath, or the built image's file
    bool fromHex = false;
    std::vector<std::uint8_t> bytes;  // the image file's bytes, header and records
    ImageReport report;
    // Data bytes programmed up to and including each record, in record order: what the progress
    // count of records read comes to in firmware bytes.
    std::vector<std::uint64_t> dataBytesThrough;
    std::shared_ptr<CPrivateTempFile> built;  // holds the built image's file while in use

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

}  // namespace brenvo::flash
