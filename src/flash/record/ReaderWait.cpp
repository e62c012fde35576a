/*
 * Opens an output in at most two tries. The first has no patience; if it finds no reader, a line
 * on the error stream announces the wait and the second try gets the whole of it. The opener does
 * the opening, while this code decides whether to wait and words the reason.
 */
#include "ReaderWait.h"

#include <sstream>

#include "EscapeText.h"
#include "FlashOptions.h"
#include "FlashReport.h"

namespace brenvo::flash {
namespace {

std::string SecondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

platform::OpenOutcome OpenWhenRead(double waitSeconds, std::ostream& err,
                                   const std::atomic<bool>* interrupted, const std::string& what,
                                   const std::string& name, const OutputOpener& open,
                                   std::string& why) {
    // Read once, before the first try: a stop that comes later ends as INTERRUPTED, one already
    // there as NO_READER.
    const bool stopped = interrupted != nullptr && interrupted->load();
    platform::OpenOutcome outcome = open({}, why);
    if (outcome == platform::OpenOutcome::NO_READER && waitSeconds > 0 && !stopped) {
        err << TOOL_NAME << ": waiting up to " << SecondsText(waitSeconds)
            << " s (--wait) for a reader of " << what << " FIFO "
            << EscapeControl(Utf8OrEscaped(name)) << '\n'
            << std::flush;
        // Fractions of a millisecond are cut off: 1.5 s becomes 1500 ms, 0.0005 s becomes 0.
        outcome = open(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::duration<double>(waitSeconds)),
                       why);
    }
    if (outcome == platform::OpenOutcome::INTERRUPTED && !stopped) {
        why = "interrupted while waiting for a reader of the FIFO";
    } else if (outcome == platform::OpenOutcome::NO_READER ||
               outcome == platform::OpenOutcome::INTERRUPTED) {
        why = stopped
                  ? "no reader had the FIFO open"
                  : "no reader opened the FIFO within " + SecondsText(waitSeconds) + " s (--wait)";
        return platform::OpenOutcome::NO_READER;
    }
    return outcome;
}

}  // namespace brenvo::flash
