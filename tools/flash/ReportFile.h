// Where the --json report goes when it is a file. The report is written whole into a private
// temporary file beside its target and then renamed over it in one step: a run that dies, a full
// disk or a failed write never leaves a truncated report, and an earlier report stays as it was
// until the new one is complete. A target that is not a regular file (/dev/stdout, a FIFO) is
// written into as it is, never replaced.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "TempFile.h"

namespace brenvo::flash {

class CReportFile {
public:
    // Before any device is touched: refuses a folder, the image file itself (`imagePath`) and the
    // --events file, already made by then (`eventsPath`), by whatever name they are given (either
    // may be empty); and makes the temporary file beside a regular target, so that a target that
    // cannot be written costs no flashing. False with the reason.
    bool Prepare(const std::string& target, const std::string& imagePath,
                 const std::string& eventsPath, std::string& error);

    // Writes `text` and puts it in place. False with the reason.
    bool Commit(const std::string& text, std::string& error);

private:
    std::filesystem::path m_target;
    std::unique_ptr<platform::CTempFile> m_temp;  // null: the target is written into directly
};

}  // namespace brenvo::flash
