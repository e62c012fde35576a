// Where the --json report goes when it is a file. The report is written whole into a private
// temporary file beside its target and then renamed over it in one step: a run that dies, a full
// disk or a failed write never leaves a truncated report, and an earlier report stays as it was
// until the new one is complete. A target that is not a regular file (/dev/stdout, a FIFO) is
// written into as it is, never replaced; a FIFO is opened only once the report is ready, and only
// when a reader comes for it within the patience given, so that a report nobody takes never
// holds the run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "TempFile.h"
#include "WriteAll.h"

namespace brenvo::flash {

// The longest file name the systems take (NAME_MAX on POSIX, in bytes; Windows counts UTF-16
// units, never more than UTF-8's bytes): the temporary file's name must fit too.
inline constexpr std::size_t FILE_NAME_LIMIT = 255;

// The temporary file's name before its random part, ".TARGET-", with TARGET cut (at a character's
// boundary) so that the whole name, with `tail` more bytes after it, fits FILE_NAME_LIMIT.
std::string TempPrefixFor(const std::string& targetName, std::size_t tail);

class CReportFile {
public:
    CReportFile() = default;
    ~CReportFile();
    CReportFile(const CReportFile&) = delete;
    CReportFile& operator=(const CReportFile&) = delete;

    // Before any device is touched (and after the run's files were checked against each other,
    // OutputGuard): refuses a folder, and makes the temporary file beside a regular target, so that
    // a target that cannot be written costs no flashing. Nothing is opened on another target
    // yet. False with the reason.
    bool Prepare(const std::string& target, std::string& error);

    // Once the report is known, before anything says how the run ended: opens a target that is
    // not a regular file, waiting up to `patience` for a FIFO's reader while `interrupted` (may be
    // null) stays false. OPENED at once for a regular file.
    platform::OpenOutcome Open(std::chrono::milliseconds patience,
                               const std::atomic<bool>* interrupted, std::string& error);

    // Writes `text` and puts it in place (after Open said OPENED). False with the reason.
    bool Commit(const std::string& text, std::string& error);

private:
    std::filesystem::path m_target;
    std::unique_ptr<platform::CTempFile> m_temp;  // null: the target is written into directly
    int m_fd = -1;                                // that target, once open
};

}  // namespace brenvo::flash
