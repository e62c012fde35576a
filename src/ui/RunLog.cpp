/*
 * Writes a run's log to a file, putting the UTC time before each line of text. The constructor
 * tries to make the file and then sends the header through Line, as Result does with the closing
 * line. Without a file, Line does nothing and the caller carries on. Line remembers a failed
 * write, and TakeWriteWarning hands it out once.
 */
#include "RunLog.h"

#include <string_view>

#include "EscapeText.h"
#include "FileNames.h"
#include "UtcTime.h"

namespace brenvo::ui {

std::string QuotedArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        // An empty argument is not plain: unquoted, it would leave only a doubled space.
        const bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$`") == std::string::npos;
        std::string shown;
        if (plain) {
            shown = arg;
        } else {
            shown = "'";
            for (const char c : arg) {
                // A single quote closes the quoting, adds an escaped quote and opens it again:
                // it's becomes 'it'\''s'.
                shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
            }
            shown += "'";
        }
        // A newline alone leaves an argument plain, so both kinds are escaped here; a raw one
        // would make Line split the header.
        line += (line.empty() ? "" : " ") + EscapeControl(shown);
    }
    return line;
}

CRunLog::CRunLog(const std::string& program, const std::string& version,
                 const std::vector<std::string>& args, const RunLogSettings& settings,
                 std::chrono::system_clock::time_point now)
    : m_program(program), m_warnInLog(settings.writeWarningInLog) {
    if (!settings.enabled) {
        return;
    }
    std::string error;
    const std::filesystem::path directory = settings.directory.empty()
                                                ? platform::DefaultLogDirectory(&error)
                                                : platform::PathFromName(settings.directory);
    if (!directory.empty()) {
        // Absolute, so that the name the run reports still finds the file from elsewhere.
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(directory, ignored);
        m_file = platform::CLogFile::Create(absolute.empty() ? directory : absolute, program, now,
                                            error);
    }
    if (!m_file) {
        m_warning = "this run has no log file: " + EscapeControl(error);
        return;
    }
    Line(program + " " + version + " started " + platform::UtcTimestamp(now) +
         (args.empty() ? ", no arguments" : ", arguments: " + QuotedArguments(args)));
}

std::optional<std::string> CRunLog::Path() const {
    if (!m_file) {
        return std::nullopt;
    }
    return platform::NameFromPath(m_file->Path());
}

std::string CRunLog::TakeWriteWarning() {
    if (m_writeError.empty() || m_writeWarned || !m_warnInLog) {
        return {};
    }
    // Set before the text is returned: AppendLog logs the warning through itself and asks again,
    // and the empty answer ends that recursion.
    m_writeWarned = true;
    return "the log file " + EscapeControl(*Path()) + " is incomplete: " + m_writeError;
}

void CRunLog::Line(const std::string& text) {
    if (!m_file) {
        return;
    }
    // A line of the log may carry its own breaks (Run Application's opens with a blank line, to
    // stand apart in the pane). In the file every line of text comes after its time; the blank
    // ones, which would be a time and nothing, are left out.
    const std::string time = platform::UtcTimestamp(std::chrono::system_clock::now());
    std::string lines;
    // For "\r\nA", the first pass finds "\r", strips it and drops the blank; the second takes "A"
    // and moves at to 4, past the size of 3, which ends the loop.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + at, end - at);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.append(time).append(" ").append(line).append("\n");
        }
        at = end + 1;
    }
    if (lines.empty()) {
        return;
    }
    std::string error;
    // Only the first failure's reason is kept, but later lines are still tried.
    if (!m_file->Append(lines, &error) && m_writeError.empty()) {
        m_writeError = error.empty() ? "a line could not be written" : error;
    }
}

void CRunLog::Result(const std::string& text, int exitCode) {
    Line(m_program + ": " + text + " (exit code " + std::to_string(exitCode) + ")");
}

}  // namespace brenvo::ui
