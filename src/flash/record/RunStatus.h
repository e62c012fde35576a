// The one word that says what a run did to its device, for every output that reports a run: the
// result message, the --json report's result.status, the event stream's result, the --all table
// and its summary. A word that claims more than was done would pass a device that needs a second
// look, so each is said only of what the run saw:
//   verified                  a verify passed: the image's region and every window of the
//                             application flash hold what a full Erase-Program-Verify leaves
//   unchanged                 --skip-unchanged found exactly that before writing, and wrote nothing
//   programmed-not-verified   the image was programmed and nothing verified it
//   erased                    the application flash was erased, nothing programmed
//   started                   only Run Application was asked for, and the device left
//   connected                 only --info: the bootloader answered
//   interrupted               the run was stopped (exit code 130)
//   failed                    any other failure (its exit code tells which)
#pragma once

#include <string>
#include <vector>

#include "RunRecord.h"

namespace brenvo::flash {

inline constexpr const char* STATUS_VERIFIED = "verified";
inline constexpr const char* STATUS_UNCHANGED = "unchanged";
inline constexpr const char* STATUS_PROGRAMMED = "programmed-not-verified";
inline constexpr const char* STATUS_ERASED = "erased";
inline constexpr const char* STATUS_STARTED = "started";
inline constexpr const char* STATUS_CONNECTED = "connected";
inline constexpr const char* STATUS_INTERRUPTED = "interrupted";
inline constexpr const char* STATUS_FAILED = "failed";

// The status of a run ended with `exitCode`, from the operations it recorded.
std::string RunStatus(const RunRecord& run);
// The status of a run that ended before any device was touched (a refusal).
std::string StatusOfCode(int exitCode);

// The status in words ("programmed, not verified").
std::string StatusPhrase(const std::string& status);

// Whether the device holds the image as a full Erase-Program-Verify leaves it.
bool HoldsImage(const std::string& status);

// The status of several devices' runs together: failed (or interrupted) when any one is, else
// the least any of them did (verified and unchanged together: verified).
std::string CombinedStatus(const std::vector<std::string>& statuses, int combinedExitCode);

}  // namespace brenvo::flash
