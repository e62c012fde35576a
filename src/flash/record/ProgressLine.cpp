/*
 * Turns a progress sample into text and puts that text on a stream. The two format functions
 * depend on the sample alone; the display adds the memory of what it last wrote and when. Update
 * is meant to be called again and again while a phase runs and PhaseDone once at its end. On a
 * terminal the line is redrawn when its text changes; elsewhere the time since the last plain line
 * decides.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brenvo::flash {
namespace {

// Text beyond 159 characters is cut, not overrun. The format is C's, so strings go in through
// c_str().
std::string Printf(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Rounds to the nearest second and turns a negative time into 0:00. Minutes are not folded into
// hours: 75.6 gives "1:16", 3700 gives "61:40".
std::string MinutesSeconds(double seconds) {
    const long whole = std::lround(std::max(0.0, seconds));
    return Printf("%ld:%02ld", whole / 60, whole % 60);
}

double KiB(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1024.0;
}

}  // namespace

std::string FormatProgress(const ProgressSample& sample) {
    const double elapsed = sample.elapsed.count();
    if (sample.bytesTotal == 0) {
        if (sample.limit) {
            return Printf("%s  %.1f s of %.0f s", sample.phase.c_str(), elapsed,
                          sample.limit->count());
        }
        return Printf("%s  %.1f s", sample.phase.c_str(), elapsed);
    }
    // Rounded down below, so that 100% waits for the last byte: 999 of 1000 shows 99%.
    const double fraction =
        static_cast<double>(sample.bytesDone) / static_cast<double>(sample.bytesTotal);
    std::string text = Printf("%s  %3d%%  %.1f/%.1f KiB", sample.phase.c_str(),
                              static_cast<int>(std::floor(fraction * 100.0)), KiB(sample.bytesDone),
                              KiB(sample.bytesTotal));
    // With 4096 of 8192 bytes done, 5 s elapsed and the last growth 1 s ago, 4 s count: 1024
    // bytes/s, so 4 s were left then and 3 s are left now.
    const double counted = elapsed - sample.sinceChange.count();
    if (sample.bytesDone == 0 || counted <= 0.0) {
        return text + "  -- KiB/s  --:-- left";
    }
    const double rate = static_cast<double>(sample.bytesDone) / counted;  // bytes per second
    // The counts are unsigned: bytesDone must not exceed bytesTotal, or the difference wraps
    // round.
    const double remaining = static_cast<double>(sample.bytesTotal - sample.bytesDone) / rate -
                             sample.sinceChange.count();
    return text + Printf("  %.1f KiB/s  %s left", rate / 1024.0, MinutesSeconds(remaining).c_str());
}

std::string FormatPhaseDone(const ProgressSample& sample) {
    const double elapsed = sample.elapsed.count();
    if (sample.ending != "ok") {
        std::string how = sample.ending;
        std::replace(how.begin(), how.end(), '-', ' ');
        if (how.starts_with(sample.phase + " ")) {
            how.erase(0, sample.phase.size() + 1);  // "verify  failed", not "verify  verify failed"
        }
        if (sample.bytesTotal == 0) {
            return Printf("%s  %s after %.1f s", sample.phase.c_str(), how.c_str(), elapsed);
        }
        return Printf("%s  %.1f/%.1f KiB, %s after %.1f s", sample.phase.c_str(),
                      KiB(sample.bytesDone), KiB(sample.bytesTotal), how.c_str(), elapsed);
    }
    if (sample.bytesTotal == 0) {
        return Printf("%s  done in %.1f s", sample.phase.c_str(), elapsed);
    }
    // Over the whole time, unlike the running line, which leaves out the time since the last
    // growth.
    const double rate = elapsed > 0.0 ? static_cast<double>(sample.bytesDone) / elapsed : 0.0;
    return Printf("%s  %.1f/%.1f KiB in %.1f s, %.1f KiB/s", sample.phase.c_str(),
                  KiB(sample.bytesDone), KiB(sample.bytesTotal), elapsed, rate / 1024.0);
}

void CProgressDisplay::Update(const ProgressSample& sample) {
    const std::string text = FormatProgress(sample);
    if (m_terminal) {
        // m_shown is tested too because after Clear even an unchanged text must be drawn again.
        if (!m_shown || text != m_lastText) {
            m_out << '\r' << text << "\x1b[K" << std::flush;
            m_shown = true;
            m_lastText = text;
        }
        return;
    }
    // The first sample of a phase waits a whole interval too: a quick phase writes only its
    // closing line.
    const auto now = std::chrono::steady_clock::now();
    if (!m_lastPlain || m_lastPlainPhase != sample.phase) {
        m_lastPlain = now;
        m_lastPlainPhase = sample.phase;
        return;
    }
    if (now - *m_lastPlain >= PLAIN_INTERVAL) {
        m_out << text << '\n' << std::flush;
        m_lastPlain = now;
    }
}

void CProgressDisplay::PhaseDone(const ProgressSample& sample) {
    if (m_terminal) {
        Clear();
        return;
    }
    m_out << FormatPhaseDone(sample) << '\n' << std::flush;
    // Makes the next phase wait a full interval of its own, even when it has the same name as this
    // one.
    m_lastPlain.reset();
}

void CProgressDisplay::Clear() {
    if (m_terminal && m_shown) {
        m_out << "\r\x1b[K" << std::flush;
        m_shown = false;
        m_lastText.clear();
    }
}

}  // namespace brenvo::flash
