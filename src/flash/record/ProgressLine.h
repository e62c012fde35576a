// The progress line on stderr: the phase, how far it is, the firmware bytes programmed, the
// throughput and the time remaining. On a terminal it is one line redrawn in place (carriage
// return and erase-to-end-of-line) and wiped before anything else is written; elsewhere (a log
// file, a pipe) it is a plain line now and then, with no control characters at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace brenvo::flash {

struct ProgressSample {
    std::string phase;  // "search", "erase", "program", "verify", ...
    std::chrono::duration<double> elapsed{0};
    // Programming: data bytes sent so far and in all. Zero total: no byte count for this phase.
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    // How long ago bytesDone last grew: the throughput is taken at that moment, so the figures
    // do not sag between two counts.
    std::chrono::duration<double> sinceChange{0};
    // The search's wait, shown as "of N s".
    std::optional<std::chrono::duration<double>> limit;
    // How the phase ended, for its closing line: "ok", or the operation's result in the report
    // ("no-response", "verify-failed", "interrupted", ...).
    std::string ending = "ok";
};

// "program  45%  11.2/24.8 KiB  12.3 KiB/s  0:01 left"; "erase  0.4 s";
// "search  3.0 s of 30 s".
std::string FormatProgress(const ProgressSample& sample);

// A phase's closing line: "program  24.8/24.8 KiB in 1.9 s, 13.0 KiB/s", "erase  done in 0.4 s";
// one that did not succeed says how it ended instead: "verify  no response after 10.4 s",
// "program  11.2/24.8 KiB, interrupted after 0.9 s".
std::string FormatPhaseDone(const ProgressSample& sample);

class CProgressDisplay {
public:
    // `terminal`: `out` is a terminal and may be redrawn in place.
    CProgressDisplay(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}

    void Update(const ProgressSample& sample);
    // A phase ended: a terminal's line is wiped; elsewhere its closing line is written.
    void PhaseDone(const ProgressSample& sample);
    // Wipes the terminal's line before other text is written (a no-op elsewhere).
    void Clear();

    // How often a plain line is written while a phase runs.
    static constexpr std::chrono::seconds PLAIN_INTERVAL{1};

private:
    std::ostream& m_out;
    bool m_terminal;
    bool m_shown = false;
    std::string m_lastText;
    std::optional<std::chrono::steady_clock::time_point> m_lastPlain;
    std::string m_lastPlainPhase;
};

}  // namespace brenvo::flash
