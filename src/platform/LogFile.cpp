// The log files' names, the folder's pruning and the file's writes are the same on every system;
// making folders and opening a new file are each system's own (posix/, win32/).
#include "LogFile.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "FileNames.h"
#include "UtcTime.h"
#include "WriteAll.h"

namespace brenvo::platform {
namespace {

// The programs that write log files: only their files are ever removed from a folder.
constexpr std::string_view LOG_PROGRAMS[] = {"brenvo-flash", "brenvo-loader"};
constexpr std::string_view LOG_SUFFIX = ".log";
// How many names a process tries in one second before it gives up.
constexpr int MAX_SERIAL = 1000;

// Takes `count` digits (or, with count 0, one or more) from the front of `text`.
bool TakeDigits(std::string_view& text, std::size_t count) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
        ++digits;
    }
    if (digits == 0 || (count != 0 && digits != count)) {
        return false;
    }
    text.remove_prefix(digits);
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// "20261216T140312Z" from the reports' "2026-12-16T14:03:12.417Z".
std::string CompactUtc(std::chrono::system_clock::time_point at) {
    const std::string iso = UtcTimestamp(at);
    std::string compact;
    for (const char c : iso.substr(0, iso.find('.'))) {
        if (c != '-' && c != ':') {
            compact += c;
        }
    }
    return compact + "Z";
}

}  // namespace

bool IsLogFileName(const std::string& name) {
    std::string_view text = name;
    const auto program = std::find_if(
        std::begin(LOG_PROGRAMS), std::end(LOG_PROGRAMS),
        [&](std::string_view p) { return text.starts_with(p) && text.size() > p.size(); });
    if (program == std::end(LOG_PROGRAMS)) {
        return false;
    }
    text.remove_prefix(program->size());
    if (!TakeChar(text, '-') || !TakeDigits(text, 8) || !TakeChar(text, 'T') ||
        !TakeDigits(text, 6) || !TakeChar(text, 'Z') || !TakeChar(text, '-') ||
        !TakeDigits(text, 0)) {
        return false;
    }
    if (TakeChar(text, '-') && !TakeDigits(text, 0)) {
        return false;
    }
    return text == LOG_SUFFIX;
}

std::string LogFileName(const std::string& program, std::chrono::system_clock::time_point at,
                        long pid, int serial) {
    std::string name = program + "-" + CompactUtc(at) + "-" + std::to_string(pid);
    if (serial > 1) {
        name += "-" + std::to_string(serial);
    }
    return name + std::string(LOG_SUFFIX);
}

void PruneLogFiles(const std::filesystem::path& directory, std::size_t keep,
                   const std::filesystem::path& own) {
    struct Found {
        std::string started;  // the time in the name, "20261216T140312Z"
        std::filesystem::file_time_type written;
        std::filesystem::path path;
    };
    std::vector<Found> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // A link or a folder under such a name is nobody's log file.
        if (!IsLogFileName(name) || !entry->is_regular_file(error) || entry->is_symlink(error)) {
            continue;
        }
        // Our programs' names hold no digit: the first one starts the time.
        const std::string started = name.substr(name.find_first_of("0123456789"), 16);
        files.push_back({started, entry->last_write_time(error), entry->path()});
    }
    if (files.size() <= keep) {
        return;
    }
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
        return std::tie(a.started, a.written, a.path) < std::tie(b.started, b.written, b.path);
    });
    std::size_t left = files.size();
    for (const Found& file : files) {
        if (left <= keep) {
            break;
        }
        if (file.path == own) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::remove(file.path, ignored)) {
            --left;
        }
    }
}

std::unique_ptr<CLogFile> CLogFile::Create(const std::filesystem::path& directory,
                                           const std::string& program,
                                           std::chrono::system_clock::time_point at,
                                           std::string& error, std::size_t keep) {
    if (!MakeFolders(directory, error)) {
        return nullptr;
    }
    const long pid = ProcessId();
    for (int serial = 1; serial <= MAX_SERIAL; ++serial) {
        const std::filesystem::path path = directory / LogFileName(program, at, pid, serial);
        bool exists = false;
        const int fd = OpenNew(path, exists, error);
        if (fd >= 0) {
            std::unique_ptr<CLogFile> file(new CLogFile(path, fd));
            PruneLogFiles(directory, keep, path);
            return file;
        }
        if (!exists) {
            return nullptr;
        }
    }
    error = NameFromPath(directory / LogFileName(program, at, pid)) +
            ": every name for this second is taken";
    return nullptr;
}

CLogFile::~CLogFile() {
    Close(m_fd);
}

bool CLogFile::Append(const std::string& text, std::string* error) {
    return WriteAll(m_fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error) ==
           text.size();
}

}  // namespace brenvo::platform
