// brenvo-flash --all: every device present, flashed in parallel, one child process per device
// (this program again with --port PORT and the run's other options), since the engine's state is
// the process's and a crash must stay with its device. The parent only enumerates: it waits for
// the devices expected, starts the children, shows what each one writes (on a terminal one status
// line per device redrawn in place, elsewhere every line prefixed with its port), and at the end
// gathers each child's report into a table and one report of all.
#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EventStream.h"
#include "FlashOptions.h"
#include "FlashReport.h"
#include "HidPlatform.h"
#include "RunLog.h"

namespace brenvo::flash {

struct AllDevicesRun {
    const FlashOptions* options = nullptr;
    std::vector<std::string> args;     // the command line as given, without the program's name
    std::string program;               // this program's executable, for the children
    std::optional<ImageRecord> image;  // what this run read of IMAGE, to hold each child to it
    std::ostream* log = nullptr;       // the children's log lines, then the table
    std::ostream* err = nullptr;       // their progress and result lines
    bool errIsTerminal = false;
    const std::atomic<bool>* interrupted = nullptr;
    // --events: each child's events passed on as they come, each with its device's port, and a
    // "device-result" as each child ends (the overall result is the caller's). Null: none.
    CEventStream* events = nullptr;
    // This run's log file (may be null): what the children write, which log file each child
    // kept, and the table.
    ui::CRunLog* runLog = nullptr;
};

struct AllDevicesResult {
    int exitCode = 0;
    std::string message;
    std::string status = "failed";  // RunStatus.h: the devices' statuses combined
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();  // one report each
};

AllDevicesResult RunAllDevices(hid::IHidPlatform& platform, const AllDevicesRun& run);

// The exit code of a run of several devices: 0 when every one is 0, else the one of `codes` that
// comes first in 130, 6, 1, 5, 4, 3, 2 (any other code counts as 1).
int CombinedExitCode(const std::vector<int>& codes);

// The arguments of the child for `port`: the run's own without --all, --expect, --json and
// --events, with --port PORT, --json REPORT and, when `events` is given, --events EVENTS. These
// go before a "--" of the user's, and what follows it is passed on untouched.
std::vector<std::string> ChildArgs(const std::vector<std::string>& args, const std::string& port,
                                   const std::string& report, const std::string& events = {});

}  // namespace brenvo::flash
