/*
 * Puts a report in place in two steps: Prepare settles the target and how it will be written, and
 * Commit later writes the text. The two share m_target and m_temp, so Prepare must have succeeded
 * before Commit is called.
 */
#include "ReportFile.h"

#include <fstream>
#include <system_error>

#include "FileNames.h"

namespace brenvo::flash {

bool CReportFile::Prepare(const std::string& target, const std::string& imagePath,
                          const std::string& eventsPath, std::string& error) {
    std::error_code ec;
    const std::filesystem::path given = platform::PathFromName(target);
    const std::filesystem::file_status status = std::filesystem::status(given, ec);
    if (std::filesystem::is_directory(status)) {
        error = "it is a folder";
        return false;
    }
    // equivalent() compares the files themselves, so links and relative spellings are caught; if
    // the comparison fails, the two count as different.
    if (!imagePath.empty() &&
        std::filesystem::equivalent(given, platform::PathFromName(imagePath), ec) && !ec) {
        error = "it is the image file itself";
        return false;
    }
    if (!eventsPath.empty() &&
        std::filesystem::equivalent(given, platform::PathFromName(eventsPath), ec) && !ec) {
        error = "it is the --events file too";
        return false;
    }
    if ((std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) ||
        platform::IsDevice(given)) {
        m_target = given;  // /dev/stdout, a FIFO, NUL: written into, never replaced
        m_temp.reset();
        return true;
    }
    // A link to a regular file is followed: the report replaces the file, not the link.
    m_target = std::filesystem::exists(status) ? std::filesystem::canonical(given, ec) : given;
    // canonical() returns an empty path on error, so the name as given is used instead.
    if (ec) {
        m_target = given;
    }
    // A bare name such as "report.json" has no parent path; its temporary file goes in the current
    // directory.
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    m_temp = platform::CTempFile::Create(folder, "." + m_target.filename().string() + "-", ".tmp",
                                         error);
    return m_temp != nullptr;
}

bool CReportFile::Commit(const std::string& text, std::string& error) {
    if (!m_temp) {
        std::ofstream out(m_target, std::ios::binary);
        // The flush brings a write error out before the stream is tested.
        out << text << std::flush;
        if (!out) {
            error = "the write failed";
            return false;
        }
        return true;
    }
    // A failed Write skips the move, leaving the target as it was.
    return m_temp->Write(text, error) && m_temp->MoveOver(m_target, error);
}

}  // namespace brenvo::flash
