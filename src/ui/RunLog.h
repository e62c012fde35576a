// One run's log in a file of its own, the same for the window (Qt and Win32) and brenvo-flash: a
// header line (the program, its version, its arguments, the time), then every line of the core's
// log as the log pane or standard output shows it, and the run's result, each line with its UTC
// time. Each line reaches the file as it is logged, so a window that closes itself (after Run
// Application, or when its device goes away) or a process that is killed loses none.
//
// A file that cannot be made never fails the run: the run goes on without one, and Warning() is
// what its face says about it in one line. Nor does a line that cannot be written (a full disk, a
// file-size limit): the file is then incomplete, WriteError() says why, and the run's face says so
// once (the window in its log, brenvo-flash on standard error and in its report).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogFile.h"

namespace brenvo::ui {

struct RunLogSettings {
    bool enabled = true;    // --no-log-file turns it off
    std::string directory;  // --log-dir, UTF-8; empty: the user's state folder
    // A failed write is told in the log itself, through TakeWriteWarning (the window's pane);
    // false: the program tells WriteError() its own way.
    bool writeWarningInLog = true;
};

class CRunLog {
public:
    // Makes the file (when enabled) and writes the header. `args` are the program's arguments
    // without its own name.
    CRunLog(const std::string& program, const std::string& version,
            const std::vector<std::string>& args, const RunLogSettings& settings,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    bool IsOpen() const { return m_file != nullptr; }
    // The file's name (UTF-8); none when there is no file.
    std::optional<std::string> Path() const;
    // Why there is no file although one was asked for ("this run has no log file: ..."); empty
    // otherwise.
    const std::string& Warning() const { return m_warning; }

    // Why the file misses lines: the system's reason for the first write that failed; empty while
    // every line reached it.
    const std::string& WriteError() const { return m_writeError; }
    // Once, after the first failed write, the line that says the file is incomplete and why; empty
    // otherwise, and always when the settings leave the telling to the program.
    std::string TakeWriteWarning();

    // Writes each line of `text` after the time (a text of the log is one line, or a few where it
    // holds line breaks); blank lines are left out.
    void Line(const std::string& text);
    // The run's last line: its result as the program tells it, and its exit code.
    void Result(const std::string& text, int exitCode);

private:
    std::string m_program;
    std::unique_ptr<platform::CLogFile> m_file;
    std::string m_warning;
    bool m_warnInLog = true;
    std::string m_writeError;
    bool m_writeWarned = false;
};

// `args` as one line that reads back unambiguously: an argument with blanks, quotes or nothing in
// it is put in single quotes, and control characters are spelled out.
std::string QuotedArguments(const std::vector<std::string>& args);

}  // namespace brenvo::ui
