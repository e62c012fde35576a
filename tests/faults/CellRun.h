// Runs brenvo-flash's RunFlash (the behaviour core under the headless view, exactly as the
// command line runs it) against a simulated device, each run in a child process of its own: a run
// that crashes, aborts or never returns is then a result to report, not the end of the test. The
// child checks the device's flash against the image and hands back what the run left: the exit
// code, the result line, the buttons the core left enabled and whether it closed its window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SimConfig.h"

namespace brenvo::faults {

using Memory = std::map<std::uint32_t, std::uint8_t>;

struct CellSetup {
    // Runs that go first on the same device and must succeed (say, another firmware flashed
    // before the run under test). The device is made at the first run.
    std::vector<std::vector<std::string>> earlierRuns;
    std::vector<std::string> args;  // the run under test, without the program's name
    // Adjusts the device's configuration (mode at start, serial number) before it is made.
    std::function<void(sim::SimConfig&)> configure;
    // Every data byte of the image the run under test flashes, by address.
    const Memory* image = nullptr;
    // Unplugs the device after the run: a run that left a removal receiver behind crashes then.
    bool unplugAfter = false;
    // Called, on a thread of its own, once the run under test has sent the device its first
    // request: after the run read its image, before the image is loaded into the loader.
    std::function<void()> whileSearching;
    // What happens to the process under test once the core has written `upsetAfter` to the log
    // (its standard output): its standard output's reader goes away, so every later write fails
    // as with a closed pipe; or the process gets a SIGHUP through the real handler.
    enum class Upset { NONE, STDOUT_CLOSED, HANGUP };
    Upset upset = Upset::NONE;
    std::string upsetAfter;
};

enum class CellStatus { ENDED, HUNG, CRASHED };

struct CellOutcome {
    CellStatus status = CellStatus::CRASHED;
    int exitCode = -1;
    std::string message;  // the run's result line, without the program's name
    std::string log;      // the core's log lines, as the run wrote them
    bool holdsImage = false;
    bool blank = false;  // the application flash holds nothing (all 0xFF)
    bool windowClosed = false;
    bool outputClosed = false;  // the log went only as far as the closed standard output let it
    std::vector<std::string> enabledButtons;
    int programRequests = 0;     // CMD_PROGRAM requests the device received
    bool deviceTouched = false;  // the run under test sent the device anything
    double seconds = 0;          // the run under test, or until it was given up (hang, crash)
    std::string crash;           // what ended the child, when it crashed
    bool leaked = false;  // LeakSanitizer found memory the run lost (its report is on stderr)
    // The core's end and the device's requests were seen (enabledButtons, windowClosed,
    // programRequests, deviceTouched): a run in-process. A run through the executable shows only
    // its exit code, its output and, through --sim-save-flash, the flash.
    bool coreSeen = true;
};

// Runs the cells, at most `jobs` at a time, each bounded by `bound`; outcomes in the cells' order.
std::vector<CellOutcome> RunCells(const std::vector<CellSetup>& cells, int jobs,
                                  std::chrono::seconds bound);

// Whether the flash (from the device's base address on) holds `image` as a full
// Erase-Program-Verify leaves it: its every byte, and 0xFF elsewhere in the application's part
// (past the bootloader's first `bootRegionSize` bytes). Whether that part is blank.
bool FlashHolds(const std::vector<std::uint8_t>& flash, std::uint32_t base,
                std::uint32_t bootRegionSize, const Memory& image);
bool ApplicationBlank(const std::vector<std::uint8_t>& flash, std::uint32_t bootRegionSize);

// The run's result line in what it wrote to standard error: the last line of brenvo-flash's own,
// without the program's name.
std::string ResultLine(const std::string& err);

}  // namespace brenvo::faults
