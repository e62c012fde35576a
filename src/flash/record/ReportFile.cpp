/*
 * Delivers the report by one of two ways, which Prepare chooses from the kind of target. For a
 * regular or new file m_temp is set, and Commit fills it and moves it over the target. For another
 * kind m_temp is null, and Open must first put a descriptor in m_fd for Commit to write to. The
 * order is Prepare, Open, Commit.
 */
#include "ReportFile.h"

#include <cstdint>
#include <system_error>

#include "FileNames.h"

namespace brenvo::flash {
namespace {

constexpr const char* TEMP_SUFFIX = ".tmp";
// mkstemps's random part.
constexpr std::size_t RANDOM_PART = 6;

// UTF-8 bytes after a character's first have the form 10xxxxxx: in C3 A9, A9 is one and C3 is not.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string TempPrefixFor(const std::string& targetName, std::size_t tail) {
    // "." before, "-" after.
    const std::size_t room = FILE_NAME_LIMIT > tail + 2 ? FILE_NAME_LIMIT - tail - 2 : 0;
    // With a tail of 10 (six random characters and ".tmp") the room is 243, so a 300-byte name is
    // cut to 243 and the whole comes to 1 + 243 + 1 + 10 = 255.
    std::size_t length = std::min(room, targetName.size());
    // A name cut inside a character would not be UTF-8, which Windows cannot turn into UTF-16.
    while (length > 0 && length < targetName.size() && IsContinuationByte(targetName[length])) {
        --length;
    }
    return "." + targetName.substr(0, length) + "-";
}

CReportFile::~CReportFile() {
    platform::CloseWritten(m_fd);
}

bool CReportFile::Prepare(const std::string& target, std::string& error) {
    std::error_code ec;
    const std::filesystem::path given = platform::PathFromName(target);
    const std::filesystem::file_status status = std::filesystem::status(given, ec);
    if (std::filesystem::is_directory(status)) {
        error = "it is a folder";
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
    // A name that cannot be resolved is used as given.
    if (ec) {
        m_target = given;
    }
    // A bare name such as report.json has no parent path, so the current folder stands in for it.
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    m_temp = platform::CTempFile::Create(
        folder,
        TempPrefixFor(platform::NameFromPath(m_target.filename()),
                      RANDOM_PART + std::char_traits<char>::length(TEMP_SUFFIX)),
        TEMP_SUFFIX, error);
    return m_temp != nullptr;
}

platform::OpenOutcome CReportFile::Open(std::chrono::milliseconds patience,
                                        const std::atomic<bool>* interrupted, std::string& error) {
    if (m_temp || m_fd >= 0) {
        return platform::OpenOutcome::OPENED;
    }
    return platform::OpenForWriting(m_target, m_fd, error, patience, interrupted);
}

bool CReportFile::Commit(const std::string& text, std::string& error) {
    if (m_temp) {
        // The move runs only after the whole text was written, so a failed write leaves the target
        // as it was.
        return m_temp->Write(text, error) && m_temp->MoveOver(m_target, error);
    }
    if (m_fd < 0) {
        error = "it is not open";
        return false;
    }
    const bool written =
        platform::WriteAll(m_fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                           &error) == text.size();
    platform::CloseWritten(m_fd);
    // The destructor closes m_fd as well; without this it would close the same number twice, which
    // another file may have by then.
    m_fd = -1;
    return written;
}

}  // namespace brenvo::flash
