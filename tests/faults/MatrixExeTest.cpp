// The fault matrix through brenvo-flash itself: every grid cell of Matrix.h, with the same
// arguments and expectations as the in-process matrix, run as a child process of the executable
// (brenvo-flash.exe under wine in the Windows build), where fork() is not to be had. Each child
// leaves its flash (--sim-save-flash) and its report (--json); a cell is judged on its exit code,
// its result line, its log and the flash: exit 0 without the image in flash is a false success.
// The buttons the core left and the device's requests are not seen from outside the process; the
// in-process matrix checks those.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "FlashCommand.h"
#include "Matrix.h"
#include "MatrixTable.h"
#include "TestImage.h"

namespace brenvo::faults {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string FLASH = BRENVO_FLASH;

// Most of a cell's time is the loader waiting out a time-out, not work: more cells than cores
// run side by side without slowing one another.
constexpr int DEFAULT_JOBS = 6;
// How long a cell that was stopped for hanging may take to end before it is ended.
constexpr auto STOP_BOUND = 20s;

int Jobs() {
    const char* text = std::getenv("BRENVO_MATRIX_JOBS");
    const int jobs = text != nullptr ? std::atoi(text) : 0;
    return jobs > 0 ? jobs : DEFAULT_JOBS;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The codes brenvo-flash ends with; anything else (a Windows exception's code) is a crash.
bool KnownExitCode(int code) {
    for (const int known : {flash::EXIT_OK, flash::EXIT_OPERATION_FAILED, flash::EXIT_USAGE,
                            flash::EXIT_IMAGE, flash::EXIT_NO_DEVICE, flash::EXIT_NOT_OPENABLE,
                            flash::EXIT_DEVICE_GONE, flash::EXIT_INTERRUPTED}) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

// One cell's child and what it wrote.
struct Running {
    std::size_t index = 0;
    fs::path dir;  // its flash and its report
    std::unique_ptr<flash::IChildProcess> child;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::string> out = std::make_shared<std::string>();
    std::shared_ptr<std::string> err = std::make_shared<std::string>();
    SteadyClock::time_point started;
    bool stopped = false;  // for running past the cell's bound
};

struct ExeResult {
    Result result;
    std::vector<std::string> reportProblems;  // the report against the process's end
};

CellOutcome Outcome(const Running& run, const flash::ChildEnd& end, const Geometry& geometry,
                    std::vector<std::string>& reportProblems) {
    CellOutcome outcome;
    outcome.coreSeen = false;
    outcome.seconds = std::chrono::duration<double>(SteadyClock::now() - run.started).count();
    if (run.stopped) {
        outcome.status = CellStatus::HUNG;
        return outcome;
    }
    if (!KnownExitCode(end.code)) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(end.code));
        outcome.status = CellStatus::CRASHED;
        outcome.crash = std::string("ended with exit code ") + code;
        return outcome;
    }
    outcome.status = CellStatus::ENDED;
    outcome.exitCode = end.code;
    {
        std::lock_guard lock(*run.mutex);
        outcome.message = ResultLine(*run.err);
        outcome.log = *run.out;
    }
    const std::string saved = ReadFile(run.dir / "sim-1.bin");
    const std::vector<std::uint8_t> flash(saved.begin(), saved.end());
    const sim::SimConfig device;
    outcome.holdsImage =
        FlashHolds(flash, device.flashBase, device.bootRegionSize, *geometry.image);
    outcome.blank = ApplicationBlank(flash, device.bootRegionSize);

    const auto report = nlohmann::json::parse(ReadFile(run.dir / "report.json"), nullptr, false);
    if (report.is_discarded() || !report.contains("result")) {
        reportProblems.push_back("no JSON report");
    } else if (report["result"].value("exit_code", -1) != end.code) {
        reportProblems.push_back("the report says exit " + report["result"]["exit_code"].dump() +
                                 ", the process ended with " + std::to_string(end.code));
    }
    return outcome;
}

std::vector<ExeResult> RunThroughExecutable(const std::vector<Cell>& cells,
                                            const Geometry& geometry, const fs::path& dir) {
    std::vector<ExeResult> results(cells.size());
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < cells.size() || !running.empty()) {
        while (next < cells.size() && static_cast<int>(running.size()) < Jobs()) {
            Running run;
            run.index = next;
            run.dir = dir / ("cell-" + std::to_string(next));
            fs::create_directories(run.dir);
            std::vector<std::string> args = cells[next].setup.args;
            args.insert(args.end(), {"--sim-save-flash", platform::NameFromPath(run.dir), "--json",
                                     platform::NameFromPath(run.dir / "report.json")});
            std::string error;
            run.started = SteadyClock::now();
            run.child = flash::StartChild(
                FLASH, args,
                [mutex = run.mutex, out = run.out, err = run.err](bool fromStderr,
                                                                  const std::string& line) {
                    std::lock_guard lock(*mutex);
                    (fromStderr ? *err : *out) += line + "\n";
                },
                error);
            results[next].result.cell = cells[next];
            if (!run.child) {
                results[next].result.outcome.crash = "could not be started: " + error;
            } else {
                running.push_back(std::move(run));
            }
            ++next;
        }
        std::this_thread::sleep_for(20ms);
        for (auto it = running.begin(); it != running.end();) {
            const auto elapsed = SteadyClock::now() - it->started;
            if (!it->stopped && elapsed > CELL_BOUND) {
                it->stopped = true;
                it->child->Stop();
            }
            std::optional<flash::ChildEnd> end = it->child->Poll();
            if (!end && !(it->stopped && elapsed > CELL_BOUND + STOP_BOUND)) {
                ++it;
                continue;
            }
            ExeResult& result = results[it->index];
            result.result.outcome =
                Outcome(*it, end.value_or(flash::ChildEnd{}), geometry, result.reportProblems);
            it->child.reset();  // ends one that ignored its stop
            it = running.erase(it);
        }
    }
    for (ExeResult& result : results) {
        result.result.problems = Problems(result.result.cell, result.result.outcome);
        if (result.result.outcome.status == CellStatus::ENDED) {
            result.result.problems.insert(result.result.problems.end(),
                                          result.reportProblems.begin(),
                                          result.reportProblems.end());
        }
    }
    return results;
}

// The CMD_PROGRAM requests the clean run sends: the chunks the grid's program stages are placed
// by, counted on a simulated device in this process as the in-process matrix counts them.
int CountChunks(const Cell& clean) {
    std::shared_ptr<sim::CSimDevice> device;
    std::ostringstream out;
    std::ostringstream err;
    flash::FlashEnv env;
    env.out = &out;
    env.err = &err;
    env.makeSimDevice = [&](sim::SimConfig config) {
        device = sim::CSimDevice::Create(std::move(config));
        return device;
    };
    if (flash::RunFlash(clean.setup.args, env) != flash::EXIT_OK || !device) {
        return 0;
    }
    int chunks = 0;
    for (const Bytes& request : device->Requests()) {
        chunks += request[0] == CMD_PROGRAM;
    }
    return chunks;
}

TEST(FaultMatrixThroughTheExecutable, EveryGridCell) {
    const fs::path dir = fs::temp_directory_path() /
                         ("brenvo-fault-matrix-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    SyntheticFirmwareOptions options;
    const auto image = BuildMatrixImage(dir / "matrix.bin", options);
    ASSERT_TRUE(image) << "the test image could not be built";
    Geometry geometry;
    geometry.imagePath = platform::NameFromPath(image->path);
    geometry.image = &image->memory;
    const Cell clean = CleanCell(geometry);
    geometry.chunks = CountChunks(clean);
    ASSERT_GE(geometry.chunks, 4) << "the clean run went wrong in-process";

    std::vector<Cell> cells = {clean};
    for (Stage stage : ALL_STAGES) {
        for (RunKind run : ALL_RUNS) {
            for (Mode mode : {Mode::ONCE, Mode::ALWAYS}) {
                for (Fault fault : ALL_FAULTS) {
                    if (std::optional<Cell> cell = GridCell(stage, fault, mode, geometry, run)) {
                        cells.push_back(std::move(*cell));
                    }
                }
            }
        }
    }
    const auto started = SteadyClock::now();
    const std::vector<ExeResult> exeResults = RunThroughExecutable(cells, geometry, dir);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();

    std::vector<Result> results;
    std::vector<Result> grid;
    for (const ExeResult& exe : exeResults) {
        results.push_back(exe.result);
        if (exe.result.cell.grid) {
            grid.push_back(exe.result);
        }
    }
    std::printf("%s\n%s\n%zu cells through %s in %.0f s with %d jobs\n", GridTables(grid).c_str(),
                Tally(results).c_str(), results.size(), FLASH.c_str(), seconds, Jobs());
    for (const Result& result : results) {
        std::string text =
            result.cell.row + ", " + result.cell.column + " (" + result.cell.faultOptions + ")";
        for (const std::string& problem : result.problems) {
            text += "\n  " + problem;
        }
        EXPECT_TRUE(result.problems.empty()) << text;
    }
}

}  // namespace
}  // namespace brenvo::faults
