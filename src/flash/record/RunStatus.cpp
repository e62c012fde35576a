#include "RunStatus.h"

#include <algorithm>
#include <array>

#include "ExitCodes.h"

namespace brenvo::flash {
namespace {

// The successes from the least said of the device to the most.
constexpr std::array<const char*, 6> SUCCESS_ORDER = {STATUS_CONNECTED, STATUS_STARTED,
                                                      STATUS_ERASED,    STATUS_PROGRAMMED,
                                                      STATUS_VERIFIED,  STATUS_UNCHANGED};

std::size_t Rank(const std::string& status) {
    const auto found = std::find(SUCCESS_ORDER.begin(), SUCCESS_ORDER.end(), status);
    return static_cast<std::size_t>(found - SUCCESS_ORDER.begin());
}

bool Succeeded(const RunRecord& run, const char* operation) {
    return std::any_of(
        run.operations.begin(), run.operations.end(),
        [&](const OperationRecord& done) { return done.name == operation && done.result == "ok"; });
}

}  // namespace

std::string StatusOfCode(int exitCode) {
    if (exitCode == EXIT_INTERRUPTED) {
        return STATUS_INTERRUPTED;
    }
    return exitCode == EXIT_OK ? STATUS_CONNECTED : STATUS_FAILED;
}

std::string RunStatus(const RunRecord& run) {
    if (run.exitCode != EXIT_OK) {
        return StatusOfCode(run.exitCode);
    }
    if (run.unchanged) {
        return STATUS_UNCHANGED;
    }
    // A verify that passed is the core's whole verdict; the steps run erase, program, verify in
    // that order, so no later write can have undone it.
    if (Succeeded(run, "verify")) {
        return STATUS_VERIFIED;
    }
    if (Succeeded(run, "program")) {
        return STATUS_PROGRAMMED;
    }
    if (Succeeded(run, "erase")) {
        return STATUS_ERASED;
    }
    if (Succeeded(run, "run-app")) {
        return STATUS_STARTED;
    }
    return STATUS_CONNECTED;
}

std::string StatusPhrase(const std::string& status) {
    return status == STATUS_PROGRAMMED ? "programmed, not verified" : status;
}

bool HoldsImage(const std::string& status) {
    return status == STATUS_VERIFIED || status == STATUS_UNCHANGED;
}

std::string CombinedStatus(const std::vector<std::string>& statuses, int combinedExitCode) {
    if (combinedExitCode != EXIT_OK) {
        return StatusOfCode(combinedExitCode);
    }
    std::string least;
    for (const std::string& status : statuses) {
        if (Rank(status) >= SUCCESS_ORDER.size()) {
            return STATUS_FAILED;  // a device that failed: no success to speak of
        }
        if (least.empty() || Rank(status) < Rank(least)) {
            least = status;
        }
    }
    return least.empty() ? STATUS_FAILED : least;
}

}  // namespace brenvo::flash
