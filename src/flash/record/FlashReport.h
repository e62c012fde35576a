// The end-of-run report that `--json` writes: what was flashed (the image and its SHA-256), into
// which device, each operation with its result, time and throughput, and the exit code. The
// schema is written down in docs/cli.md; every field is filled from what the run saw, and a field
// the run never learnt is null.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvo::flash {

struct ImageRecord {
    std::string path;  // as the user gave it (the HEX file, when one was built)
    std::string sha256;
    std::uint32_t records = 0;
    std::uint32_t verifyAddress = 0;
    std::uint32_t verifyLength = 0;
    std::uint16_t crc = 0;
};

struct DeviceRecord {
    std::optional<std::string> path;  // the bootloader's interface
    std::optional<std::string> port;  // its USB port; null when not known
    // The bootloader's own product and serial-number strings as the system lists them; null when
    // it reports none.
    std::optional<std::string> productString;
    std::optional<std::string> serialString;
    std::optional<std::uint32_t> serialWord1;
    std::optional<std::uint32_t> serialWord2;
    std::optional<std::string> bootloaderVersion;  // "1.10", as the log writes it
};

struct OperationRecord {
    std::string name;      // erase, program, verify, run-app
    bool chained = false;  // part of an Erase-Program-Verify
    std::string result;    // ok, no-response, verify-failed, image-failed, refused, device-gone,
                           // no-end, interrupted
    std::chrono::system_clock::time_point started;
    double durationSeconds = 0.0;
    std::uint64_t bytes = 0;  // firmware bytes programmed, or the bytes the device verified
    // Why a request got no usable reply although the device answered: bad-crc, other-command.
    std::optional<std::string> cause;
};

struct RunRecord {
    std::string toolName;
    std::string toolVersion;
    std::optional<ImageRecord> image;
    DeviceRecord device;
    std::vector<OperationRecord> operations;
    int exitCode = 0;
    std::string message;
    // Why the run's output stopped (a reader that went away), when it did.
    std::optional<std::string> outputFailure;
    // With --skip-unchanged, the device already held the image and nothing was written.
    bool unchanged = false;
    // The run's log file; none with --no-log-file or when it could not be made.
    std::optional<std::string> logFile;
    // Why that file misses lines ("incomplete: ..."), when a line could not be written.
    std::optional<std::string> logFileError;
};

// Keys in the order docs/cli.md gives them. Every text is valid UTF-8 (see Utf8OrEscaped).
nlohmann::ordered_json ReportJson(const RunRecord& run);
// The report as written: ReportJson, indented, with a final line feed. Never throws.
std::string ReportText(const RunRecord& run);

// `text` where it is valid UTF-8; each byte that is not part of a valid sequence is written as
// \xNN. A file name on POSIX is bytes, and JSON (and a terminal) takes only UTF-8.
std::string Utf8OrEscaped(std::string_view text);

// "2024-05-01T12:34:56.789Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point at);

}  // namespace brenvo::flash
