#include "Matrix.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ExitCodes.h"
#include "RequestTable.h"

namespace brenvo::faults {
namespace {

using flash::EXIT_DEVICE_GONE;
using flash::EXIT_IMAGE;
using flash::EXIT_INTERRUPTED;
using flash::EXIT_NO_DEVICE;
using flash::EXIT_NOT_OPENABLE;
using flash::EXIT_OK;
using flash::EXIT_OPERATION_FAILED;

// A serial number with DLEs in it: the version reply then has bytes to split at.
constexpr std::uint32_t SERIAL_WITH_DLE = 0x10203010;
// How long the writes of "always" block-writes cells stay blocked: longer than a chained chunk's
// 500 ms time-out, so a time-out that counted the write would show.
constexpr int SLOW_WRITE_MS = 700;
// A late reply comes this much after its try's time-out has run out.
constexpr int LATE_BEYOND_MS = 300;

const char* Command(Stage stage) {
    switch (stage) {
        case Stage::HAND_OVER:
            return "enter-boot";
        case Stage::VERSION:
            return "version";
        case Stage::ERASE:
            return "erase";
        case Stage::PROGRAM_FIRST:
        case Stage::PROGRAM_MIDDLE:
        case Stage::PROGRAM_LAST:
            return "program";
        case Stage::VERIFY:
            return "verify";
        case Stage::RUN_APP:
            return "run-app";
    }
    return "";
}

// The time-out of one try of the stage's request, as the core sends it in the chain or from its
// button (the application and Run Application answer nothing, so any delay will do there).
int TryTimeoutMs(Stage stage, RunKind run) {
    const bool chained = run == RunKind::CHAIN;
    switch (stage) {
        case Stage::HAND_OVER:
            return ENTER_BOOT_REQUEST.timeoutMs;
        case Stage::VERSION:
            return SEARCH_VERSION_REQUEST.timeoutMs;
        case Stage::ERASE:
            return OperationRequest(CMD_ERASE, chained).timeoutMs;
        case Stage::VERIFY:
            return OperationRequest(CMD_VERIFY, chained).timeoutMs;
        case Stage::RUN_APP:
            return OperationRequest(CMD_RUN_APP, false).timeoutMs;
        default:
            return OperationRequest(CMD_PROGRAM, chained).timeoutMs;
    }
}

int FirstOccurrence(Stage stage, const Geometry& geometry) {
    switch (stage) {
        case Stage::PROGRAM_MIDDLE:
            return std::max(2, geometry.chunks / 2);
        case Stage::PROGRAM_LAST:
            return geometry.chunks;
        default:
            return 1;
    }
}

bool IsProgram(Stage stage) {
    return stage == Stage::PROGRAM_FIRST || stage == Stage::PROGRAM_MIDDLE ||
           stage == Stage::PROGRAM_LAST;
}

// Whether the pair means something: the application and Run Application see one request each, so
// "always" is "once" there; a device that went away stays away; stay-away is what the device does
// on leaving, which only CMD_ENTER_BOOT and CMD_RUN_APP make it do.
bool Meaningful(Stage stage, Fault fault, Mode mode) {
    const bool leaving = stage == Stage::HAND_OVER || stage == Stage::RUN_APP;
    if (fault == Fault::STAY_AWAY) {
        return leaving && mode == Mode::ONCE;
    }
    if (mode == Mode::ALWAYS) {
        return !leaving && fault != Fault::UNPLUG;
    }
    return true;
}

Expectation Expect(Stage stage, Fault fault, Mode mode, RunKind run) {
    const bool once = mode == Mode::ONCE;
    const Expectation ok{EXIT_OK, stage == Stage::RUN_APP ? Buttons::CLOSED : Buttons::ALL};
    const Expectation failed{EXIT_OPERATION_FAILED, Buttons::ALL, "no response from the device"};
    const Expectation stuck{EXIT_OPERATION_FAILED, Buttons::UNDER_WAY, "never ended"};
    const Expectation noBootloader{EXIT_NO_DEVICE, Buttons::SEARCHING, "no bootloader appeared"};
    const Expectation silent{EXIT_NO_DEVICE, Buttons::SEARCHING, "did not answer"};
    switch (stage) {
        case Stage::HAND_OVER:
            // The application answers nothing: only whether it leaves for its bootloader counts.
            if (fault == Fault::UNPLUG || fault == Fault::STAY_AWAY ||
                fault == Fault::BLOCK_WRITES) {
                return noBootloader;
            }
            return ok;
        case Stage::RUN_APP:
            // The bootloader leaves without an answer; only a write that never returns keeps it.
            if (fault == Fault::BLOCK_WRITES) {
                return {EXIT_OPERATION_FAILED, Buttons::UNDER_WAY, "stayed in its bootloader"};
            }
            return ok;
        case Stage::VERSION:
            // One try of 500 ms: a reply spoiled or lost ends it without an answer, and the core
            // asks again after its countdown of ten ticks.
            if (fault == Fault::UNPLUG) {
                return silent;
            }
            // The first try's write never returns: the worker left inside it keeps the device,
            // and with it the device's lock, so the core's next search is refused as any other
            // loader would be (a write that got through late would land in the new session).
            if (once && fault == Fault::BLOCK_WRITES) {
                return {EXIT_NOT_OPENABLE, Buttons::SEARCHING, "another loader is using it"};
            }
            if (once || fault == Fault::GARBAGE_BEFORE || fault == Fault::SPLIT_AT_DLE ||
                fault == Fault::BLOCK_WRITES) {
                return ok;
            }
            return silent;
        default:
            break;
    }
    if (fault == Fault::UNPLUG) {
        return {EXIT_DEVICE_GONE, Buttons::CLOSED, "went away during"};
    }
    if (stage == Stage::VERIFY && !once &&
        (fault == Fault::BLOCK_WRITES || fault == Fault::LATE_REPLY)) {
        // Every verify slow or late: the sweep of the application flash (a request per window)
        // cannot prove the image. Slow writes run it past its time budget; late replies of an
        // earlier try are taken for the next window's (a reply names no region), whose CRC then
        // differs.
        return {EXIT_OPERATION_FAILED, Buttons::ALL, "verification failed"};
    }
    if (fault == Fault::BLOCK_WRITES) {
        return once ? stuck : ok;
    }
    if (once || fault == Fault::GARBAGE_BEFORE || fault == Fault::SPLIT_AT_DLE) {
        return ok;
    }
    if (fault == Fault::LATE_REPLY) {
        // Every reply comes 300 ms after its try has timed out, still with its command byte: the
        // first try's reply arrives while the second try waits, and answers it. For the verify
        // that is the device's true CRC. For a chunk, every chunk after is acknowledged one reply
        // behind, and the verify tells whether they all landed. After the erase, though, the
        // later tries' late replies stand in the device's queue ahead of the first chunk's, whose
        // tries run out.
        // An erase alone has no chunk after it: the first try's late reply answers the second.
        return stage == Stage::ERASE && run == RunKind::CHAIN ? failed : ok;
    }
    return failed;
}

std::vector<std::string> BaseArgs(const Geometry& geometry) {
    char wait[16];
    std::snprintf(wait, sizeof wait, "%g", CONNECT_WAIT_SECONDS);
    return {"--simulate=fast", geometry.imagePath, "--wait", wait};
}

const char* RunOption(RunKind run) {
    switch (run) {
        case RunKind::ERASE:
            return "--erase";
        case RunKind::PROGRAM:
            return "--program";
        case RunKind::VERIFY:
            return "--verify";
        case RunKind::CHAIN:
            break;
    }
    return "";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The result lines each exit code may come with.
bool MessageFits(int exitCode, const std::string& message) {
    static const std::map<int, std::vector<std::string>> LINES = {
        {EXIT_OK, {"success: ", "done: "}},
        {EXIT_OPERATION_FAILED,
         {"no response from the device", "verification failed", "never ended",
          "stayed in its bootloader"}},
        {EXIT_NO_DEVICE,
         {"no device found within", "did not answer within", "no bootloader appeared within"}},
        {EXIT_DEVICE_GONE, {"went away"}},
        {EXIT_NOT_OPENABLE, {"cannot be opened"}},
        {EXIT_IMAGE,
         {"outside the device's application flash", "does not cover the data", "is cut short",
          "no well-formed HEX record", "the header's CRC"}},
        {EXIT_INTERRUPTED, {"interrupted"}},
    };
    const auto found = LINES.find(exitCode);
    if (found == LINES.end()) {
        return false;
    }
    for (const std::string& part : found->second) {
        if (Contains(message, part)) {
            return exitCode != EXIT_OK || message.rfind("success: ", 0) == 0 ||
                   message.rfind("done: ", 0) == 0;
        }
    }
    return false;
}

}  // namespace

const char* StageName(Stage stage) {
    constexpr const char* NAMES[] = {"hand-over",      "version",      "erase",  "program first",
                                     "program middle", "program last", "verify", "run application"};
    return NAMES[static_cast<int>(stage)];
}

const char* FaultName(Fault fault) {
    constexpr const char* NAMES[] = {"no-reply",       "bad-crc",      "late-reply",
                                     "garbage-before", "split-at-dle", "wrong-command",
                                     "unplug",         "stay-away",    "block-writes"};
    return NAMES[static_cast<int>(fault)];
}

const char* RunTitle(RunKind run) {
    constexpr const char* NAMES[] = {"Erase-Program-Verify", "--erase alone", "--program alone",
                                     "--verify alone (of a flashed device)"};
    return NAMES[static_cast<int>(run)];
}

bool RunHasStage(RunKind run, Stage stage) {
    switch (run) {
        case RunKind::CHAIN:
            return true;
        case RunKind::ERASE:
            return stage == Stage::ERASE;
        case RunKind::PROGRAM:
            return stage == Stage::PROGRAM_FIRST || stage == Stage::PROGRAM_LAST;
        case RunKind::VERIFY:
            return stage == Stage::VERIFY;
    }
    return false;
}

const char* ButtonsName(Buttons buttons) {
    constexpr const char* NAMES[] = {"all seven enabled", "none (never connected)",
                                     "none (an operation under way)", "none (window closed)"};
    return NAMES[static_cast<int>(buttons)];
}

std::optional<Cell> GridCell(Stage stage, Fault fault, Mode mode, const Geometry& geometry,
                             RunKind run) {
    if (!Meaningful(stage, fault, mode) || !RunHasStage(run, stage)) {
        return std::nullopt;
    }
    const int first = FirstOccurrence(stage, geometry);
    std::vector<int> occurrences = {first};
    if (mode == Mode::ALWAYS) {
        occurrences =
            IsProgram(stage) ? std::vector<int>{first, first + 1, first + 2} : std::vector<int>{0};
    }
    std::string delay;
    if (fault == Fault::LATE_REPLY) {
        delay = "+" + std::to_string(TryTimeoutMs(stage, run) + LATE_BEYOND_MS);
    } else if (fault == Fault::BLOCK_WRITES && mode == Mode::ALWAYS) {
        delay = "+" + std::to_string(SLOW_WRITE_MS);
    }

    Cell cell;
    cell.grid = true;
    cell.stage = stage;
    cell.fault = fault;
    cell.mode = mode;
    cell.run = run;
    cell.goal = run == RunKind::ERASE ? Goal::ERASED : Goal::FLASHED;
    cell.row = run == RunKind::CHAIN ? std::string(StageName(stage))
                                     : std::string(RunOption(run)) + " alone: " + StageName(stage);
    cell.column = std::string(FaultName(fault)) + (mode == Mode::ONCE ? " once" : " always");
    cell.setup.args = BaseArgs(geometry);
    for (int occurrence : occurrences) {
        const std::string option = std::string(FaultName(fault)) + ":" + Command(stage) + "@" +
                                   std::to_string(occurrence) + delay;
        cell.setup.args.push_back("--sim-fault");
        cell.setup.args.push_back(option);
        cell.faultOptions += (cell.faultOptions.empty() ? "" : " ") + option;
    }
    if (stage == Stage::RUN_APP) {
        cell.setup.args.push_back("--run");
    }
    if (run != RunKind::CHAIN) {
        cell.setup.args.push_back(RunOption(run));
    }
    // The device is set up on the command line alone, so that the same cell runs in-process and
    // through the executable.
    if (run == RunKind::VERIFY || run == RunKind::ERASE) {
        // The device holds the image before the run under test: the verify has it to prove, the
        // erase has it to clear.
        cell.setup.args.insert(cell.setup.args.end(), {"--sim-preload", geometry.imagePath});
    }
    if (stage != Stage::HAND_OVER) {
        cell.setup.args.push_back("--sim-in-bootloader");
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "%X", SERIAL_WITH_DLE);
    cell.setup.args.insert(cell.setup.args.end(), {"--sim-serial", serial});
    cell.setup.image = geometry.image;
    cell.expected = Expect(stage, fault, mode, run);
    return cell;
}

Cell CleanCell(const Geometry& geometry) {
    Cell cell;
    cell.row = "no fault (the baseline)";
    cell.setup.args = BaseArgs(geometry);
    cell.setup.args.push_back("--sim-in-bootloader");
    cell.setup.image = geometry.image;
    cell.expected = {EXIT_OK, Buttons::ALL, "success: erase, program, verify"};
    return cell;
}

Verdict Judge(const Cell& cell, const CellOutcome& outcome) {
    if (outcome.status == CellStatus::HUNG) {
        return Verdict::HANG;
    }
    if (outcome.status == CellStatus::CRASHED) {
        return Verdict::CRASH;
    }
    const bool reached = cell.goal == Goal::ERASED ? outcome.blank
                         : cell.goal == Goal::PROGRAMMED
                             ? outcome.holdsImage || (Contains(outcome.message, "not verified") &&
                                                      !Contains(outcome.message, "holds the image"))
                             : outcome.holdsImage;
    if (outcome.exitCode == EXIT_OK) {
        return reached ? Verdict::SUCCESS : Verdict::FALSE_SUCCESS;
    }
    return reached ? Verdict::FALSE_FAILURE : Verdict::FAILED;
}

std::vector<std::string> Problems(const Cell& cell, const CellOutcome& outcome) {
    std::vector<std::string> problems;
    if (outcome.status == CellStatus::HUNG) {
        return {"hung: no end within " + std::to_string(CELL_BOUND.count()) + " s"};
    }
    if (outcome.status == CellStatus::CRASHED) {
        return {"crashed: " + outcome.crash};
    }
    const Expectation& expected = cell.alsoRight && outcome.exitCode == cell.alsoRight->exitCode
                                      ? *cell.alsoRight
                                      : cell.expected;
    if (outcome.leaked) {
        problems.push_back("leaked memory: LeakSanitizer's report is on the test's stderr");
    }
    if (Judge(cell, outcome) == Verdict::FALSE_SUCCESS) {
        problems.push_back(cell.goal == Goal::ERASED
                               ? "false success: exit 0 with the application flash not blank"
                           : cell.goal == Goal::PROGRAMMED
                               ? "false success: exit 0 without the image in flash, and the "
                                 "result line does not say it was not verified"
                               : "false success: exit 0 without the image in flash");
    }
    if (outcome.exitCode != expected.exitCode) {
        problems.push_back("exit " + std::to_string(outcome.exitCode) + ", expected " +
                           std::to_string(expected.exitCode) + " (" + outcome.message + ")");
    }
    if (!MessageFits(outcome.exitCode, outcome.message)) {
        problems.push_back("the result line does not fit exit " + std::to_string(outcome.exitCode) +
                           ": \"" + outcome.message + "\"");
    }
    if (!expected.messagePart.empty() && !Contains(outcome.message, expected.messagePart)) {
        problems.push_back("the result line lacks \"" + expected.messagePart + "\": \"" +
                           outcome.message + "\"");
    }
    // The core's own log says the same as the result line (as far as it could be written).
    if (outcome.exitCode == EXIT_OK && Contains(outcome.message, "verify") &&
        !outcome.outputClosed && !Contains(outcome.log, "Verification successfull")) {
        problems.push_back("success without \"Verification successfull\" in the log");
    }
    if (Contains(outcome.message, "no response") &&
        !Contains(outcome.log, "No Response from the device. Operation failed")) {
        problems.push_back("no response reported, but not in the core's log");
    }
    if (Contains(outcome.message, "verification failed") &&
        !Contains(outcome.log, "Verification failed")) {
        problems.push_back("verification failure reported, but not in the core's log");
    }

    if (!outcome.coreSeen) {
        return problems;  // a run through the executable shows no more than this
    }
    const std::size_t enabled = outcome.enabledButtons.size();
    bool buttonsFit = false;
    switch (expected.buttons) {
        case Buttons::ALL:
            buttonsFit = enabled == 7 && !outcome.windowClosed;
            break;
        case Buttons::SEARCHING:
        case Buttons::UNDER_WAY:
            buttonsFit = enabled == 0 && !outcome.windowClosed;
            break;
        case Buttons::CLOSED:
            buttonsFit = enabled == 0 && outcome.windowClosed;
            break;
    }
    if (!buttonsFit) {
        std::string shown;
        for (const std::string& caption : outcome.enabledButtons) {
            shown += (shown.empty() ? "" : ", ") + caption;
        }
        problems.push_back(std::string("buttons: expected ") + ButtonsName(expected.buttons) +
                           ", found [" + shown + "]" +
                           (outcome.windowClosed ? " with the window closed" : ""));
    }
    if (expected.untouched && outcome.deviceTouched) {
        problems.push_back(
            "the device was sent requests, though the run was to refuse before touching it");
    }
    if (expected.programRequests >= 0 && outcome.programRequests != expected.programRequests) {
        problems.push_back("the device saw " + std::to_string(outcome.programRequests) +
                           " CMD_PROGRAM requests, expected " +
                           std::to_string(expected.programRequests));
    }
    return problems;
}

std::string ExplainFalseFailure(const Cell& cell, const CellOutcome& outcome) {
    if (!cell.falseFailureNote.empty()) {
        return cell.falseFailureNote;
    }
    if (cell.grid && cell.stage == Stage::RUN_APP) {
        return "The image is in flash and was verified; the Run Application request's write never "
               "returned, so the device stayed in its bootloader. The operator must know the "
               "application did not start: exit 1 is right.";
    }
    if (cell.grid && cell.goal == Goal::ERASED) {
        return "The device erased its flash, but no answer to the erase reached the loader in a "
               "form it could accept, so it cannot know: exit " +
               std::to_string(outcome.exitCode) + " is right.";
    }
    if (cell.grid && cell.stage == Stage::VERIFY) {
        if (cell.fault == Fault::UNPLUG) {
            return "The device took the image and went away before its CRC came back: the "
                   "image is unproven and the device gone, which exit 6 says.";
        }
        if (cell.fault == Fault::BLOCK_WRITES && cell.mode == Mode::ALWAYS) {
            return "Every verify request's write takes 0.7 s: the region matched, but the sweep "
                   "of the application flash (496 windows, a request each) ran past its 20 s "
                   "budget, so the flash beyond was never compared. Unproven, so the verify "
                   "fails rather than keep the operator for minutes.";
        }
        if (cell.fault == Fault::BLOCK_WRITES) {
            return "The verify request was never taken (its write does not return), so no CRC "
                   "came: the image is unproven, and the run says so after its stall bound.";
        }
        if (cell.fault == Fault::LATE_REPLY && cell.mode == Mode::ALWAYS) {
            return "Every reply comes after its try's time-out, so each request is sent twice and "
                   "answered twice; the second answer arrives while the next window's request "
                   "waits, and a reply names no region: it is taken for that window's, and its "
                   "CRC is the wrong window's. The verify fails although the device holds the "
                   "image; it cannot pass on a CRC meant for another window unless both windows "
                   "hold the same bytes.";
        }
        return "The device holds the image, but every try of the verify came back spoiled (" +
               std::string(FaultName(cell.fault)) +
               "), so the device's CRC never reached the loader: without it nothing proves the "
               "image, and reporting success would be a guess. Flashing again is the remedy.";
    }
    if (cell.grid && cell.stage == Stage::PROGRAM_LAST) {
        return "The last chunk was written each time, but no try of it was answered in a way the "
               "loader could accept: it cannot know the chunk landed, does not go on to verify, "
               "and fails. Only the verify it never reached could have told.";
    }
    return "The device holds the image, but the loader had no proof of it when the run ended (" +
           outcome.message + ").";
}

}  // namespace brenvo::faults
