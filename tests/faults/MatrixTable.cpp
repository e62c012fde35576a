/*
 * Turns judged fault runs into Markdown text. MatrixDocument is the outermost call: it splits the
 * results into grid cells and scenarios, passes the first through GridTables to RunGrid and the
 * second to ScenarioTable, and hands the whole list to FalseFailureList and Tally. No verdict is
 * stored along the way; each function that needs one asks Judge again from the cell and its
 * outcome. A part with nothing to show comes back as an empty string.
 */
#include "MatrixTable.h"

#include <algorithm>
#include <cstdio>

namespace brenvo::faults {
namespace {

// Rounds to one decimal, so 12.34 gives "12.3 s" and a run of 0.04 s shows as "0.0 s".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The exit code matters only for the two failure verdicts: with code 3, FAILED gives "exit 3" and
// FALSE_FAILURE "exit 3 *". These words are explained in the legend that MatrixDocument writes, so
// change both together.
std::string VerdictText(Verdict verdict, int exitCode) {
    switch (verdict) {
        case Verdict::SUCCESS:
            return "ok";
        case Verdict::FAILED:
            return "exit " + std::to_string(exitCode);
        case Verdict::FALSE_FAILURE:
            return "exit " + std::to_string(exitCode) + " *";
        case Verdict::FALSE_SUCCESS:
            return "FALSE SUCCESS";
        case Verdict::HANG:
            return "HANG";
        case Verdict::CRASH:
            return "CRASH";
    }
    // A value with no case above gives empty text, and its cell would then begin with the comma
    // that CellText adds.
    return "";
}

// Joins verdict, time and mark: a false failure with exit code 3 after 1.52 s that also broke a
// check reads "exit 3 *, 1.5 s !".
std::string CellText(const Result& result) {
    const Verdict verdict = Judge(result.cell, result.outcome);
    std::string text =
        VerdictText(verdict, result.outcome.exitCode) + ", " + Seconds(result.outcome.seconds);
    if (!result.problems.empty()) {
        text += " !";
    }
    return text;
}

// One run's grid: a table for "once" and one for "always"; rows are faults, columns the stages
// present.
std::string RunGrid(const std::vector<Result>& results, RunKind run) {
    // The outer loop goes over ALL_STAGES, so the columns follow that order whatever the order of
    // the results, and the break adds a stage once however many results have it. The mode is not
    // looked at: both tables share these columns, and a stage run in one mode only is a column of
    // dashes in the other.
    std::vector<Stage> stages;
    for (Stage stage : ALL_STAGES) {
        for (const Result& result : results) {
            if (result.cell.grid && result.cell.run == run && result.cell.stage == stage) {
                stages.push_back(stage);
                break;
            }
        }
    }
    // A run with no grid results gets no headings either.
    if (stages.empty()) {
        return "";
    }
    std::string text;
    for (Mode mode : {Mode::ONCE, Mode::ALWAYS}) {
        text += std::string("\n#### ") + RunTitle(run) +
                (mode == Mode::ONCE ? ", once" : ", always") + "\n\n| fault |";
        for (Stage stage : stages) {
            text += std::string(" ") + StageName(stage) + " |";
        }
        // Markdown needs one separator cell per column: the first is for the fault names, then one
        // for each stage, so two stages give three.
        text += "\n| --- |";
        for (std::size_t i = 0; i < stages.size(); ++i) {
            text += " --- |";
        }
        text += "\n";
        for (Fault fault : ALL_FAULTS) {
            std::string row = std::string("| ") + FaultName(fault) + " |";
            // Set once a stage has a result for this fault and mode; a row that would hold only
            // dashes is dropped.
            bool any = false;
            for (Stage stage : stages) {
                std::string entry = "—";
                // The search does not stop at a match, so if two results share run, stage, fault
                // and mode, the later one in the list is shown.
                for (const Result& result : results) {
                    const Cell& cell = result.cell;
                    if (cell.grid && cell.run == run && cell.stage == stage &&
                        cell.fault == fault && cell.mode == mode) {
                        entry = CellText(result);
                        any = true;
                    }
                }
                row += " " + entry + " |";
            }
            if (any) {
                text += row + "\n";
            }
        }
    }
    return text;
}

}  // namespace

std::string GridTables(const std::vector<Result>& results) {
    std::string text;
    for (RunKind run : ALL_RUNS) {
        text += RunGrid(results, run);
    }
    return text;
}

// Skips grid cells itself, so a mixed list is fine too. Without a scenario the header is dropped
// and the result is empty.
std::string ScenarioTable(const std::vector<Result>& results) {
    std::string text = "| scenario | outcome | result line |\n| --- | --- | --- |\n";
    bool any = false;
    for (const Result& result : results) {
        if (result.cell.grid) {
            continue;
        }
        any = true;
        // A run that left no result line shows its crash text in that column instead.
        text += "| " + result.cell.row + " | " + CellText(result) + " | " +
                (result.outcome.message.empty() ? result.outcome.crash : result.outcome.message) +
                " |\n";
    }
    return any ? text : "";
}

// The total counts every result, while successes and plain failures fall to the default case, so
// the four counts need not add up to it: ten results with one hang and nine successes give "10
// cells: 0 false successes, 1 hangs, ...".
std::string Tally(const std::vector<Result>& results) {
    int falseSuccesses = 0;
    int hangs = 0;
    int crashes = 0;
    int falseFailures = 0;
    for (const Result& result : results) {
        switch (Judge(result.cell, result.outcome)) {
            case Verdict::FALSE_SUCCESS:
                ++falseSuccesses;
                break;
            case Verdict::HANG:
                ++hangs;
                break;
            case Verdict::CRASH:
                ++crashes;
                break;
            case Verdict::FALSE_FAILURE:
                ++falseFailures;
                break;
            default:
                break;
        }
    }
    return std::to_string(results.size()) + " cells: " + std::to_string(falseSuccesses) +
           " false successes, " + std::to_string(hangs) + " hangs, " + std::to_string(crashes) +
           " crashes, " + std::to_string(falseFailures) + " false failures";
}

std::string FalseFailureList(const std::vector<Result>& results) {
    std::string text;
    for (const Result& result : results) {
        if (Judge(result.cell, result.outcome) != Verdict::FALSE_FAILURE) {
            continue;
        }
        const Cell& cell = result.cell;
        // The options bring their own comma and space, so a cell without them starts its bracket
        // directly with "exit".
        const std::string options =
            cell.faultOptions.empty() ? "" : "`" + cell.faultOptions + "`, ";
        text += "- **" + cell.row + (cell.column.empty() ? "" : ", " + cell.column) + "** (" +
                options + "exit " + std::to_string(result.outcome.exitCode) + ": " +
                result.outcome.message + "). " + ExplainFalseFailure(cell, result.outcome) + "\n";
    }
    return text;
}

std::string MatrixDocument(const MatrixFacts& facts, const std::vector<Result>& results) {
    // Both lists hold copies and keep the order the results came in.
    std::vector<Result> grid;
    std::vector<Result> scenarios;
    for (const Result& result : results) {
        (result.cell.grid ? grid : scenarios).push_back(result);
    }
    char address[16];
    std::snprintf(address, sizeof address, "0x%x", facts.imageAddress);
    // Only the image's size and address, the chunk numbers and CELL_BOUND are filled in; other
    // figures in the prose, such as the 300 ms and 700 ms, are plain text and must be edited by
    // hand when the runs change. The middle chunk is at least 2 to stay apart from the first: 3
    // chunks would give 3 / 2 = 1, so 2 is written, while 10 give 5.
    std::string text =
        "# Fault matrix\n\n"
        "Generated by `scripts/fault-matrix.sh` (the `faults` test with `--write-matrix`); do not "
        "edit by hand.\n\n"
        "Every fault of the simulated device at every stage of a flashing run, each cell one run "
        "of `brenvo-flash --simulate=fast` in-process (the behaviour core under the headless view, "
        "as the command line runs it), in a child process of its own. After each run the device's "
        "flash is compared with every data byte of the image (for an erase alone: the application "
        "flash must be blank), and the exit code, the result line, the core's log and the buttons "
        "the core left enabled are checked. The image: " +
        std::to_string(facts.imageBytes) + " bytes at " + address + " in 16-byte records, " +
        std::to_string(facts.chunks) + " CMD_PROGRAM chunks (first = 1, middle = " +
        std::to_string(std::max(2, facts.chunks / 2)) + ", last = " + std::to_string(facts.chunks) +
        "). Cells start in the bootloader, but for the hand-over, which starts in application "
        "mode. A cell that takes more than " +
        std::to_string(CELL_BOUND.count()) + " s has hung.\n\n" +
        "The grid runs the chain (Erase-Program-Verify) at every stage, and each operation alone "
        "(`--erase`, `--program`, `--verify` of a device that holds the image) at the stages of "
        "its own request; an operation alone sends its requests with its button's tries and "
        "time-outs. \"Once\" hits the first request of the stage (for a chunk: the request that "
        "first carries it). \"Always\" hits every request of the command (`@0`); for a chunk, the "
        "three requests from it on, which are its three tries when the fault spoils the answer. "
        "Late replies come 300 ms after their try's time-out. block-writes once holds the "
        "request's write for good; always holds each for 700 ms. — : the fault cannot reach the "
        "stage's request, or always is once there.\n\n"
        "Cells: `ok` = exit 0 with the image in flash (an erase alone: flash blank); `exit N` = a "
        "failure with exit code N and the image not in flash; `exit N *` = a failure with the "
        "image in flash (a false failure, explained below); `FALSE SUCCESS`, `HANG`, `CRASH`; then "
        "the run's time; `!` marks a cell that broke a check.\n\n"
        "### Grid\n" +
        GridTables(grid) + "\n" + facts.dleNotes + "\n\n### Scenarios\n\n" +
        ScenarioTable(scenarios) + "\n";
    // Takes all results, so false failures of grid cells and scenarios share one list; when it is
    // empty the heading is left out too.
    const std::string falseFailures = FalseFailureList(results);
    if (!falseFailures.empty()) {
        text +=
            "### False failures\n\nThe device holds the image, yet the loader reports a "
            "failure:\n\n" +
            falseFailures + "\n";
    }
    return text + Tally(results) + "\n";
}

}  // namespace brenvo::faults
