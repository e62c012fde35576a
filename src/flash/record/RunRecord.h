// What a run saw, as its outputs report it: the image, the device, each operation with its result
// and time, and how the run ended. The end-of-run report (FlashReport.h) writes it out, and the
// run's status (RunStatus.h) is read from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace brenvo::flash
