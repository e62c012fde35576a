#include "RunLog.h"

#include "EscapeText.h"
#include "FileNames.h"
#include "UtcTime.h"

namespace brenvo::ui {

std::string QuotedArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        const bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$`") == std::string::npos;
        std::string shown;
        if (plain) {
            shown = arg;
        } else {
            shown = "'";
            for (const char c : arg) {
                shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
            }
            shown += "'";
        }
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
    m_writeWarned = true;
    return "the log file " + EscapeControl(*Path()) + " is incomplete: " + m_writeError;
}

void CRunLog::Line(const std::string& text) {
    if (!m_file) {
        return;
    }
    std::string error;
    if (!m_file->Append(
            platform::UtcTimestamp(std::chrono::system_clock::now()) + " " + text + "\n", &error) &&
        m_writeError.empty()) {
        m_writeError = error.empty() ? "a line could not be written" : error;
    }
}

void CRunLog::Result(const std::string& text, int exitCode) {
    Line(m_program + ": " + text + " (exit code " + std::to_string(exitCode) + ")");
}

}  // namespace brenvo::ui
