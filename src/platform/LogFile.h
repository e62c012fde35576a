// A run's log in a file of its own, so that what the loader did can be read (and attached to a
// support request) after the window has closed itself or the terminal has scrolled away.
//
// Each run makes a new file, never an existing one (nor a link planted under its name), readable
// by this user alone, named from the program, the UTC time and the process:
// brenvo-flash-20261216T140312Z-4711.log (a second file of the same process in the same second
// gets "-2", and so on). Every line is handed to the system as it is written, so it is on disk
// however the process ends. The folder keeps the newest LOG_FILES_KEPT of the loader's log files:
// each run, once its own file is made, removes the oldest beyond that, and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace brenvo::platform {

inline constexpr std::size_t LOG_FILES_KEPT = 50;

// The user's folder for the loader's logs: $XDG_STATE_HOME/brenvo-loader/logs (when that is not
// set or not absolute, ~/.local/state/brenvo-loader/logs); on Windows
// %LOCALAPPDATA%\brenvo-loader\logs. Empty, with `error`, when the system names no such folder.
// Nothing is made here.
std::filesystem::path DefaultLogDirectory(std::string* error = nullptr);
// The same as the user would write it, for help texts.
const char* DefaultLogDirectoryText();

// Whether `name` is one the loader gives its log files (only those are ever removed).
bool IsLogFileName(const std::string& name);
// The name of `program`'s log file begun at `at` by process `pid`; `serial` above 1 is the
// serial-th file of that process in that second.
std::string LogFileName(const std::string& program, std::chrono::system_clock::time_point at,
                        long pid, int serial = 1);
// Removes the oldest of the loader's log files in `directory` (by the time in their names, then
// the last write) until `keep` are left; `own` is never removed. Files it cannot remove stay.
void PruneLogFiles(const std::filesystem::path& directory, std::size_t keep,
                   const std::filesystem::path& own);

class CLogFile {
public:
    // Makes `directory` where it is missing (each folder made private: 0700 on POSIX), the new
    // file in it for `program` at `at`, and then prunes the folder to `keep` files. Null, with
    // `error` naming the path and the system's reason, when the folder or the file cannot be made.
    static std::unique_ptr<CLogFile> Create(const std::filesystem::path& directory,
                                            const std::string& program,
                                            std::chrono::system_clock::time_point at,
                                            std::string& error, std::size_t keep = LOG_FILES_KEPT);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Hands `text` to the system at once (nothing is held back in this process). False when the
    // write failed (a full disk, a file-size limit), with the system's reason in `error` when
    // given; later writes are still tried. One thread at a time.
    bool Append(const std::string& text, std::string* error = nullptr);

private:
    CLogFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    // The system's parts (posix/, win32/).
    static bool MakeFolders(const std::filesystem::path& directory, std::string& error);
    // The descriptor of the new file at `path`, or -1; `exists` when a file (or link) is there.
    static int OpenNew(const std::filesystem::path& path, bool& exists, std::string& error);
    static long ProcessId();
    static void Close(int fd);

    std::filesystem::path m_path;
    int m_fd = -1;
};

}  // namespace brenvo::platform
