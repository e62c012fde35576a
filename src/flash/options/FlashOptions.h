// brenvo-flash's command line, parsed with CLI11 into plain settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ImageBuilder.h"
#include "SimConfig.h"

namespace brenvo::flash {

inline constexpr const char* TOOL_NAME = "brenvo-flash";
inline constexpr double DEFAULT_WAIT_SECONDS = 30.0;
// A day: longer than any production line waits for a device, short enough that the deadline it
// makes never overflows the clock.
inline constexpr double MAX_WAIT_SECONDS = 86400.0;
inline constexpr const char* WAIT_RANGE_TEXT = "--wait takes a number of seconds from 0 to 86400";

struct FlashOptions {
    std::string image;  // empty: none given
    BuildOptions build;
    bool hexOptionsGiven = false;  // --merge or --region

    // Single operations, done in this order when several are asked for; none: the chain.
    bool erase = false;
    bool program = false;
    bool verify = false;
    bool info = false;
    bool run = false;
    bool list = false;

    double waitSeconds = DEFAULT_WAIT_SECONDS;

    // The device on this USB port only; empty: the one device present.
    std::string port;
    // Every device present, each in a child process of its own; at least `expect` of them.
    bool all = false;
    int expect = 1;

    bool simulate = false;
    bool simulateRealistic = true;
    std::vector<sim::SimFault> faults;    // aimed at every simulated device
    std::vector<std::string> faultTexts;  // each of them as given, for the result
    std::map<std::string, std::vector<sim::SimFault>> portFaults;  // aimed at one, by port
    int simDevices = 1;
    std::uint64_t simSeed = 1;
    std::string simPreload;        // an image the simulated devices hold from the start
    std::string simSaveFlash;      // a folder: each simulated device's flash at the end of the run
    bool simInBootloader = false;  // the simulated devices start in their bootloader
    std::optional<std::uint32_t> simSerialWord1;   // the first word of their serial number
    std::vector<std::string> simAppearAtHandOver;  // ports whose device appears at a hand-over

    bool quiet = false;
    bool trace = false;
    std::optional<std::string> jsonPath;    // "-": standard output
    std::optional<std::string> eventsPath;  // --events: "-": standard output
    // The run's log file: in this folder (empty: the user's state folder), or none at all.
    std::string logDir;
    bool noLogFile = false;

    // Before erasing, verify: a device that already holds the image is left as it is.
    bool skipUnchanged = false;

    // Standard output carries JSON (the report or the events): the log lines go to stderr.
    bool JsonOnStdout() const {
        return (jsonPath && *jsonPath == "-") || (eventsPath && *eventsPath == "-");
    }
    bool SingleOperations() const { return erase || program || verify; }
    // The image is loaded into the device's loader before the operations.
    bool NeedsImage() const { return !list && !info && (!SingleOperations() || program || verify); }
};

struct OptionsResult {
    // Parsed and to be run; otherwise the run ends now with `exitCode` (help, version, an error
    // already written).
    bool run = false;
    int exitCode = 0;
    FlashOptions options;
};

// --wait's value: a number of seconds from 0 to MAX_WAIT_SECONDS ("2.5", "1e3"); nothing for
// anything else (negative, nan, inf, out of range, trailing words).
std::optional<double> ParseWaitSeconds(const std::string& text);

// `args` without the program's name. Help and the version go to `out`, errors to `err`.
OptionsResult ParseFlashOptions(const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& err);

}  // namespace brenvo::flash
