/*
 * Builds the JSON report of one run from its record. The ordered JSON type keeps the keys in the
 * order they are added, and what is not known becomes null rather than a missing key, so a reader
 * finds the same top-level keys whether the run succeeded or stopped early.
 */
#include "FlashReport.h"

#include "UtcTime.h"

namespace brenvo::flash {
namespace {

template <class T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
    // Both branches are made JSON values because the conditional operator needs one type for the
    // value and for null.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point at) {
    return platform::UtcTimestamp(at);
}

nlohmann::ordered_json ReportJson(const RunRecord& run) {
    nlohmann::ordered_json report;
    report["tool"] = {{"name", run.toolName}, {"version", run.toolVersion}};
    if (run.image) {
        const ImageRecord& image = *run.image;
        report["image"] = {{"path", image.path},
                           {"sha256", image.sha256},
                           {"records", image.records},
                           {"verify_address", image.verifyAddress},
                           {"verify_length", image.verifyLength},
                           {"crc", image.crc}};
    } else {
        report["image"] = nullptr;
    }
    nlohmann::ordered_json serial = nullptr;
    // The serial number is given when both words are known; with one of them missing it stays
    // null.
    if (run.device.serialWord1 && run.device.serialWord2) {
        serial = nlohmann::ordered_json::array({*run.device.serialWord1, *run.device.serialWord2});
    }
    report["device"] = {{"path", OrNull(run.device.path)},
                        {"serial", serial},
                        {"bootloader_version", OrNull(run.device.bootloaderVersion)}};
    // Set before the loop, so a run without operations reports an empty array and not null.
    report["operations"] = nlohmann::ordered_json::array();
    for (const OperationRecord& operation : run.operations) {
        // A duration of zero gives a rate of 0 instead of a division by zero; 6144 bytes in 1.5 s
        // give 4096 per second.
        const double perSecond =
            operation.durationSeconds > 0.0
                ? static_cast<double>(operation.bytes) / operation.durationSeconds
                : 0.0;
        report["operations"].push_back({{"name", operation.name},
                                        {"chained", operation.chained},
                                        {"result", operation.result},
                                        {"started", UtcTimestamp(operation.started)},
                                        {"duration_s", operation.durationSeconds},
                                        {"bytes", operation.bytes},
                                        {"bytes_per_s", perSecond}});
    }
    report["result"] = {{"exit_code", run.exitCode}, {"message", run.message}};
    return report;
}

}  // namespace brenvo::flash
