// The fault matrix: every fault the simulated device can show, crossed with every stage of a
// flashing run, once and (where it means something) always; what each cell is expected to end in;
// and how an outcome is judged. MatrixTable.h shows them as tables.
//
// A stage is hit through the request that carries it: hand-over = CMD_ENTER_BOOT (the only cells
// that start in application mode), version = CMD_VERSION, erase, program first / middle / last
// chunk = the CMD_PROGRAM request that first carries that chunk, verify, run application (`--run`
// after the chain). "Once" hits that one request. "Always" hits every request of the command
// (@0); for a chunk it hits the three CMD_PROGRAM requests from that chunk's first on, which are
// the chunk's three tries when the device's answer is what the fault spoils.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CellRun.h"

namespace brenvo::faults {

enum class Stage {
    HAND_OVER,
    VERSION,
    ERASE,
    PROGRAM_FIRST,
    PROGRAM_MIDDLE,
    PROGRAM_LAST,
    VERIFY,
    RUN_APP
};
inline constexpr Stage ALL_STAGES[] = {
    Stage::HAND_OVER,      Stage::VERSION,      Stage::ERASE,  Stage::PROGRAM_FIRST,
    Stage::PROGRAM_MIDDLE, Stage::PROGRAM_LAST, Stage::VERIFY, Stage::RUN_APP};

enum class Fault {
    NO_REPLY,
    BAD_CRC,
    LATE_REPLY,
    GARBAGE_BEFORE,
    SPLIT_AT_DLE,
    WRONG_COMMAND,
    UNPLUG,
    STAY_AWAY,
    BLOCK_WRITES
};
inline constexpr Fault ALL_FAULTS[] = {
    Fault::NO_REPLY,       Fault::BAD_CRC,      Fault::LATE_REPLY,
    Fault::GARBAGE_BEFORE, Fault::SPLIT_AT_DLE, Fault::WRONG_COMMAND,
    Fault::UNPLUG,         Fault::STAY_AWAY,    Fault::BLOCK_WRITES};

enum class Mode { ONCE, ALWAYS };

// What the cell's run does: the chain (no operation option), or one operation alone.
enum class RunKind { CHAIN, ERASE, PROGRAM, VERIFY };
inline constexpr RunKind ALL_RUNS[] = {RunKind::CHAIN, RunKind::ERASE, RunKind::PROGRAM,
                                       RunKind::VERIFY};
const char* RunTitle(RunKind run);
// Whether the grid crosses `run` with `stage`: a single operation with the stages of its own
// request (a program alone with its first and last chunk).
bool RunHasStage(RunKind run, Stage stage);

// What a successful run leaves on the device: the image, or (an erase alone) blank application
// flash. PROGRAMMED: a program alone over flash that was not blank, which cannot leave the image;
// its success is a result line that says it was programmed and not verified, and claims no more.
enum class Goal { FLASHED, ERASED, PROGRAMMED };

const char* StageName(Stage stage);
inline void PrintTo(Stage stage, std::ostream* out) {
    *out << StageName(stage);
}
const char* FaultName(Fault fault);  // as --sim-fault names it

// What the core leaves its seven buttons in at the end of a run.
enum class Buttons {
    ALL,        // connected, nothing under way: every button back (the saved states)
    SEARCHING,  // never connected: none
    UNDER_WAY,  // connected, an operation still waits for its end: none
    CLOSED,     // the window closed (the device left): none
};
const char* ButtonsName(Buttons buttons);

struct Expectation {
    int exitCode = 0;
    Buttons buttons = Buttons::ALL;
    std::string messagePart;   // in the result line; empty: any line that fits the exit code
    int programRequests = -1;  // CMD_PROGRAM requests the device sees; -1: not checked
    bool untouched = false;    // the run may send the device nothing at all
};

// The image every grid cell flashes, and how many CMD_PROGRAM chunks it goes out in.
struct Geometry {
    std::string imagePath;
    const Memory* image = nullptr;
    int chunks = 0;
};

struct Cell {
    std::string row;           // the stage, or the scenario's name
    std::string column;        // the fault and its mode; empty for a scenario
    std::string faultOptions;  // the --sim-fault values, for the table's notes
    CellSetup setup;
    Expectation expected;
    // Another ending that is as right, where the device's timing against the loader's decides
    // between the two (a race neither side controls); exit 0 must still hold the image.
    std::optional<Expectation> alsoRight;
    Goal goal = Goal::FLASHED;
    std::string falseFailureNote;  // a scenario's own explanation of its false failure
    bool grid = false;             // a cell of the grid: then run, stage, fault and mode place it
    RunKind run = RunKind::CHAIN;
    Stage stage = Stage::HAND_OVER;
    Fault fault = Fault::NO_REPLY;
    Mode mode = Mode::ONCE;
};

// The wait for a connection in every cell: long enough for the core's 3 s countdown after a
// version request that got no answer, and one more search.
inline constexpr double CONNECT_WAIT_SECONDS = 8;
// A run that takes longer has hung. The run's own limits add up to less: the connection wait,
// the longest stall the command line waits out (three 5 s tries and 5 s of grace), 3 s for the
// device to leave after Run Application and the core's 1 s worker stops, with room to spare for a
// slow machine.
inline constexpr std::chrono::seconds CELL_BOUND{45};

// The cell of `fault` at `stage`, or nothing where the pair means nothing (the fault cannot reach
// the stage's request, or "always" is the same as "once").
std::optional<Cell> GridCell(Stage stage, Fault fault, Mode mode, const Geometry& geometry,
                             RunKind run = RunKind::CHAIN);

// The flashing run with no fault, which the others are measured against.
Cell CleanCell(const Geometry& geometry);

enum class Verdict { SUCCESS, FAILED, FALSE_SUCCESS, FALSE_FAILURE, HANG, CRASH };

// Against the cell's goal (the image in flash, or the application flash blank): SUCCESS: exit 0
// with the goal reached. FAILED: exit non-zero without it. FALSE_SUCCESS: exit 0 without it.
// FALSE_FAILURE: exit non-zero with it.
Verdict Judge(const Cell& cell, const CellOutcome& outcome);

// Everything wrong with the outcome against the cell's expectation and the rules every run keeps
// (success only with the image in flash, a result line that fits the exit code, buttons that fit
// the end, no hang, no crash); empty when nothing.
std::vector<std::string> Problems(const Cell& cell, const CellOutcome& outcome);

// Why a false failure is reported the way it is.
std::string ExplainFalseFailure(const Cell& cell, const CellOutcome& outcome);

struct Result {
    Cell cell;
    CellOutcome outcome;
    std::vector<std::string> problems;
};

}  // namespace brenvo::faults
