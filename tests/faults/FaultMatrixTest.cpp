// The fault matrix, run through brenvo-flash's RunFlash (the behaviour core, as the command line
// runs it) against the simulated device in fast timing, each cell in a child process. One test per
// stage, so ctest runs stages side by side; each prints its part of the table. Run with
// --write-matrix=FILE (scripts/fault-matrix.sh does) it runs them all and writes the whole table
// as Markdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "DeviceFrames.h"
#include "ExitCodes.h"
#include "HexText.h"
#include "HexWriter.h"
#include "LittleEndian.h"
#include "Matrix.h"
#include "MatrixTable.h"
#include "TestImage.h"

namespace brenvo::faults {
namespace {

constexpr int DEFAULT_JOBS = 3;

struct Plan {
    bool ok = false;
    std::string error;
    std::filesystem::path dir;
    BuiltImage image;           // what every grid cell flashes
    BuiltImage other;           // another firmware over the same addresses
    BuiltImage intoBoot;        // its first records lie in the bootloader's flash
    std::string hexPath;        // `image` as the Intel HEX file it was built from
    std::string besidePath;     // `image` with its verify region moved off its data
    std::string replacedPath;   // a copy of `image`, which one scenario replaces mid-run
    std::string withBlockPath;  // `image` and another firmware's block beyond its region
    Geometry geometry;
    Result clean;
};

std::vector<Result>& Results() {
    static std::vector<Result> results;
    return results;
}

int Jobs() {
    const char* text = std::getenv("BRENVO_MATRIX_JOBS");
    const int jobs = text != nullptr ? std::atoi(text) : 0;
    return jobs > 0 ? jobs : DEFAULT_JOBS;
}

std::vector<Result> RunAll(const std::vector<Cell>& cells) {
    std::vector<CellSetup> setups;
    for (const Cell& cell : cells) {
        setups.push_back(cell.setup);
    }
    const std::vector<CellOutcome> outcomes = RunCells(setups, Jobs(), CELL_BOUND);
    std::vector<Result> results;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        results.push_back({cells[i], outcomes[i], Problems(cells[i], outcomes[i])});
    }
    return results;
}

// Fills `plan` where it stays: the cells point into it.
void MakePlan(Plan& plan) {
    plan.dir = std::filesystem::temp_directory_path() /
               ("brenvo-fault-matrix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(plan.dir);
    SyntheticFirmwareOptions imageOptions;
    if (const auto image = BuildMatrixImage(plan.dir / "matrix.bin", imageOptions)) {
        plan.image = *image;
        plan.ok = true;
    }
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        const std::string path = (plan.dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    };
    {
        std::ofstream hex(plan.dir / "matrix.hex");
        WriteIntelHex(hex, SyntheticFirmware(imageOptions));
        plan.hexPath = (plan.dir / "matrix.hex").string();
    }
    Bytes beside = plan.image.bytes;
    WriteLe32(beside.data() + 8, ReadLe32(beside.data() + 8) + 0x10000);  // 64 KiB up
    plan.besidePath = write("beside.bin", beside);
    plan.replacedPath = write("replaced.bin", plan.image.bytes);
    HexFile withBlock = SyntheticFirmware(imageOptions);
    constexpr std::uint32_t BLOCK_AT = APPLICATION_START + 0x1000;
    withBlock.records.insert(withBlock.records.end() - 1,
                             HexRecord{HEX_DATA, static_cast<std::uint16_t>(BLOCK_AT & 0xFFFF),
                                       Bytes(64, 0x5A), BLOCK_AT});
    const BuildResult withBlockImage = BuildImage(withBlock, {});
    plan.withBlockPath = write("with-block.bin", withBlockImage.image);
    const auto other =
        BuildTestImage(plan.dir / "other.bin", {APPLICATION_START, MATRIX_IMAGE_BYTES * 2, 7777});
    const auto intoBoot = BuildTestImage(plan.dir / "into-boot.bin",
                                         {APPLICATION_START - 64, MATRIX_IMAGE_BYTES, 4242});
    if (!plan.ok || !other || !intoBoot) {
        plan.ok = false;
        plan.error = "the test images could not be built";
        return;
    }
    plan.other = *other;
    plan.intoBoot = *intoBoot;
    plan.geometry.imagePath = plan.image.path;
    plan.geometry.image = &plan.image.memory;

    // The clean run gives the chunk count: the requests a run without faults sends.
    const Cell clean = CleanCell(plan.geometry);
    plan.clean = RunAll({clean}).front();
    plan.geometry.chunks = plan.clean.outcome.programRequests;
    if (!plan.clean.problems.empty() || plan.geometry.chunks < 4) {
        plan.ok = false;
        plan.error = "the clean run went wrong (" + std::to_string(plan.geometry.chunks) +
                     " chunks): " + plan.clean.outcome.message + plan.clean.outcome.crash;
        for (const std::string& problem : plan.clean.problems) {
            plan.error += "\n  " + problem;
        }
    }
}

// Made by the first test that needs it; a listing of the tests makes none.
std::optional<Plan>& PlanSlot() {
    static std::optional<Plan> plan;
    return plan;
}

const Plan& GetPlan() {
    if (!PlanSlot()) {
        MakePlan(PlanSlot().emplace());
    }
    return *PlanSlot();
}

std::string Describe(const Result& result) {
    std::string text = result.cell.row;
    if (!result.cell.column.empty()) {
        text += ", " + result.cell.column + " (" + result.cell.faultOptions + ")";
    }
    for (const std::string& problem : result.problems) {
        text += "\n  " + problem;
    }
    return text;
}

void Record(const std::vector<Result>& results) {
    Results().insert(Results().end(), results.begin(), results.end());
}

class FaultMatrix : public ::testing::TestWithParam<Stage> {};

TEST_P(FaultMatrix, EveryFaultOnceAndAlways) {
    const Plan& plan = GetPlan();
    ASSERT_TRUE(plan.ok) << plan.error;
    std::vector<Cell> cells;
    for (RunKind run : ALL_RUNS) {
        for (Mode mode : {Mode::ONCE, Mode::ALWAYS}) {
            for (Fault fault : ALL_FAULTS) {
                if (std::optional<Cell> cell =
                        GridCell(GetParam(), fault, mode, plan.geometry, run)) {
                    cells.push_back(std::move(*cell));
                }
            }
        }
    }
    const std::vector<Result> results = RunAll(cells);
    Record(results);
    std::printf("%s\n%s\n", GridTables(results).c_str(), Tally(results).c_str());
    for (const Result& result : results) {
        EXPECT_TRUE(result.problems.empty()) << Describe(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Stage, FaultMatrix, ::testing::ValuesIn(ALL_STAGES), [](const auto& info) {
    std::string name = StageName(info.param);
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Runs that no single fault makes: a device configured otherwise, an image the device refuses, a
// device that already holds other firmware, a device that writes late. A row is a Cell with its
// own arguments, device set-up and expectation: new ones go into `cells`.
TEST(FaultMatrixScenarios, BeyondTheGrid) {
    const Plan& plan = GetPlan();
    ASSERT_TRUE(plan.ok) << plan.error;
    const std::vector<std::string> base = {"--simulate=fast", "--wait", "3"};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), base.begin(), base.end());
        return args;
    };
    const auto inBootloader = [](sim::SimConfig& config) { config.startInBootloader = true; };
    std::vector<Cell> cells;

    Cell guard;
    guard.row =
        "wrong guard: the application ignores CMD_ENTER_BOOT, the loader keeps searching; "
        "unplugged after the run, nothing left of it hears the removal";
    guard.setup.args = with({plan.image.path});
    guard.setup.configure = [](sim::SimConfig& config) {
        config.enterBootGuard = ENTER_BOOT_GUARD ^ 1;
    };
    guard.setup.unplugAfter = true;
    guard.expected = {flash::EXIT_NO_DEVICE, Buttons::SEARCHING, "no bootloader appeared", 0};
    cells.push_back(guard);

    Cell intoBoot;
    intoBoot.row =
        "an image with records in the bootloader's flash: refused before any device is "
        "touched, with the range found and the range allowed";
    intoBoot.setup.args = with({plan.intoBoot.path});
    intoBoot.setup.configure = inBootloader;
    intoBoot.expected = {flash::EXIT_IMAGE, Buttons::SEARCHING,
                         "outside the device's application flash 0x1D004000..0x1D07FFFF", 0, true};
    cells.push_back(intoBoot);

    Cell hex;
    hex.row = "Intel HEX input: built in memory as brenvo-image builds it, then flashed";
    hex.setup.args = with({plan.hexPath});
    hex.expected = {flash::EXIT_OK, Buttons::ALL, "success", plan.geometry.chunks};
    cells.push_back(hex);

    Cell beside;
    beside.row =
        "an image whose verify region misses its data (a blank device would verify it): "
        "refused before any device is touched";
    beside.setup.args = with({plan.besidePath});
    beside.expected = {flash::EXIT_IMAGE, Buttons::SEARCHING, "does not cover the data", 0, true};
    cells.push_back(beside);

    Cell replaced;
    replaced.row =
        "the image file replaced by other firmware mid-run: the run flashes and reports the "
        "bytes it first read";
    replaced.setup.args = with({plan.replacedPath});
    const std::string replacedPath = plan.replacedPath;
    const Bytes otherBytes = plan.other.bytes;
    replaced.setup.whileSearching = [replacedPath, otherBytes] {
        std::ofstream(replacedPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(otherBytes.data()),
                   static_cast<long>(otherBytes.size()));
    };
    replaced.expected = {
        flash::EXIT_OK, Buttons::ALL,
        "its region's CRC equals the image's, " +
            Hex16(static_cast<unsigned>(plan.image.bytes[16] | plan.image.bytes[17] << 8)),
        plan.geometry.chunks};
    cells.push_back(replaced);

    Cell verifyOther;
    verifyOther.row = "verify only, with other firmware in flash: the CRCs differ";
    verifyOther.setup.earlierRuns = {with({plan.other.path})};
    verifyOther.setup.args = with({plan.image.path, "--verify"});
    verifyOther.setup.configure = inBootloader;
    verifyOther.expected = {flash::EXIT_OPERATION_FAILED, Buttons::ALL, "verification failed"};
    cells.push_back(verifyOther);

    // The item's own firmware in flash, plus a block of another beyond the image's region: the
    // region's CRC matches, a window of the application flash does not.
    Cell skipOverBlock;
    skipOverBlock.row =
        "--skip-unchanged over the image's code plus another firmware's block beyond its region: "
        "not unchanged, the run erases and flashes";
    skipOverBlock.setup.earlierRuns = {with({plan.withBlockPath})};
    skipOverBlock.setup.args = with({plan.image.path, "--skip-unchanged"});
    skipOverBlock.setup.configure = inBootloader;
    // (The device's request count holds the earlier run's too: the flash and the line tell.)
    skipOverBlock.expected = {flash::EXIT_OK, Buttons::ALL, "success: erase, program, verify"};
    cells.push_back(skipOverBlock);

    Cell programOverOther;
    programOverOther.row =
        "program alone over other firmware, without an erase: done as asked (exit 0), and said to "
        "be not verified";
    programOverOther.setup.earlierRuns = {with({plan.other.path})};
    programOverOther.setup.args = with({plan.image.path, "--program"});
    programOverOther.setup.configure = inBootloader;
    programOverOther.goal = Goal::PROGRAMMED;
    programOverOther.expected = {flash::EXIT_OK, Buttons::ALL, "(programmed, not verified)"};
    cells.push_back(programOverOther);

    Cell overOther;
    overOther.row =
        "program and verify over other firmware, without an erase: flash bits cannot "
        "be set again, the verify fails";
    overOther.setup.earlierRuns = {with({plan.other.path})};
    overOther.setup.args = with({plan.image.path, "--program", "--verify"});
    overOther.setup.configure = inBootloader;
    overOther.expected = {flash::EXIT_OPERATION_FAILED, Buttons::ALL, "verification failed"};
    cells.push_back(overOther);

    // A device that writes each chunk only once its programming time is over (about 300 ms a
    // chunk here, under the chain's 500 ms time-out), so that an acknowledgement taken for a
    // later chunk than it answered would leave that chunk out of flash at the end.
    const auto slowWriter = [](sim::SimConfig& config) {
        config.startInBootloader = true;
        config.timing.programTimePerKiB = std::chrono::microseconds(1'500'000);
        config.writeAfterProgramTime = true;
    };
    const std::string chainLate = "late-reply:program@0+" + std::to_string(500 + 300);
    const std::string aloneLate = "late-reply:program@0+" + std::to_string(5000 + 300);
    struct SlowRow {
        const char* row;
        std::vector<std::string> args;
        Expectation expected;
        const char* falseFailureNote = "";
        std::optional<Expectation> alsoRight = std::nullopt;
    } slowRows[] = {
        {"a device that writes each chunk after its programming time: Erase-Program-Verify",
         {plan.image.path},
         {flash::EXIT_OK, Buttons::ALL, "success: erase, program, verify"}},
        {"a device that writes each chunk after its programming time: --program alone",
         {plan.image.path, "--program"},
         {flash::EXIT_OK, Buttons::ALL, "done: program"}},
        {"the same device with every program reply late (acknowledgements one behind): "
         "Erase-Program-Verify",
         {plan.image.path, "--sim-fault", chainLate},
         {flash::EXIT_OPERATION_FAILED, Buttons::ALL, "verification failed"},
         "Each chunk after the first was acknowledged by the late reply to the one before, so "
         "the verify went out while the last chunk was still being written: the device's CRC "
         "then was not the image's, and the verify caught what the acknowledgements hid. The "
         "chunk landed after the run ended.",
         // A slower loader (a sanitizer build, a loaded machine) sends the verify after the
         // last chunk is written: then the device's CRC is the image's, and success is true.
         Expectation{flash::EXIT_OK, Buttons::ALL, "success: erase, program, verify"}},
        {"the same device with every program reply late (acknowledgements one behind): "
         "--program alone",
         {plan.image.path, "--program", "--sim-fault", aloneLate},
         {flash::EXIT_OK, Buttons::ALL, "done: program"}},
    };
    for (const SlowRow& slow : slowRows) {
        Cell cell;
        cell.row = slow.row;
        cell.setup.args = with(slow.args);
        cell.setup.configure = slowWriter;
        cell.expected = slow.expected;
        cell.falseFailureNote = slow.falseFailureNote;
        cell.alsoRight = slow.alsoRight;
        const auto fault = std::find(slow.args.begin(), slow.args.end(), "--sim-fault");
        if (fault != slow.args.end() && fault + 1 != slow.args.end()) {
            cell.faultOptions = *(fault + 1);
        }
        cells.push_back(cell);
    }

    Cell closedOutput;
    closedOutput.row =
        "standard output closed mid-run (its reader gone, as with head), right after \"Flash "
        "Erased\": the run goes on to the end and says why its output stopped";
    closedOutput.setup.args = with({plan.image.path});
    closedOutput.setup.upset = CellSetup::Upset::STDOUT_CLOSED;
    closedOutput.setup.upsetAfter = "Flash Erased";
    closedOutput.expected = {flash::EXIT_OK, Buttons::ALL, "success: erase, program, verify"};
    cells.push_back(closedOutput);

    Cell hangup;
    hangup.row =
        "SIGHUP mid-run, right after \"Flash Erased\": the run stops during programming with "
        "its own code";
    hangup.setup.args = with({plan.image.path});
    hangup.setup.upset = CellSetup::Upset::HANGUP;
    hangup.setup.upsetAfter = "Flash Erased";
    hangup.expected = {flash::EXIT_INTERRUPTED, Buttons::UNDER_WAY, "interrupted during program"};
    cells.push_back(hangup);

    for (Cell& cell : cells) {
        cell.setup.image = &plan.image.memory;
    }
    // The file the replacing scenario changes holds the image again, whatever ran before.
    std::ofstream(plan.replacedPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(plan.image.bytes.data()),
               static_cast<long>(plan.image.bytes.size()));
    std::vector<Result> results = {plan.clean};
    const std::vector<Result> run = RunAll(cells);
    results.insert(results.end(), run.begin(), run.end());
    Record(results);
    std::printf("%s\n%s\n", ScenarioTable(results).c_str(), Tally(results).c_str());
    for (const Result& result : results) {
        EXPECT_TRUE(result.problems.empty()) << Describe(result);
    }
}

std::string DleNotes(const Plan& plan) {
    struct {
        const char* name;
        Bytes reply;
    } replies[] = {
        {"version", {CMD_VERSION, 1, 10, 0x10, 0x30, 0x20, 0x10, 1, 0, 0, 0}},
        {"erase", {CMD_ERASE}},
        {"program", {CMD_PROGRAM}},
        {"verify", VerifyReply(plan.image.bytes)},
    };
    std::string with;
    std::string without;
    for (const auto& reply : replies) {
        std::string& list = HasDle(reply.reply) ? with : without;
        list += (list.empty() ? "" : ", ") + std::string(reply.name);
    }
    std::string text =
        "split-at-dle can only split a reply that holds a DLE. Here the replies of " + with + " do";
    if (!without.empty()) {
        text += "; those of " + without + " hold none, so the fault leaves them whole";
    }
    return text + ".";
}

void WriteMatrix(const std::string& path) {
    const Plan& plan = GetPlan();
    MatrixFacts facts;
    facts.imageBytes = plan.image.memory.size();
    facts.imageAddress = APPLICATION_START;
    facts.chunks = plan.geometry.chunks;
    facts.dleNotes = DleNotes(plan);
    std::ofstream(path) << MatrixDocument(facts, Results());
}

}  // namespace
}  // namespace brenvo::faults

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string matrixPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--write-matrix=", 0) == 0) {
            matrixPath = arg.substr(std::string("--write-matrix=").size());
        }
    }
    const int status = RUN_ALL_TESTS();
    if (!matrixPath.empty() && brenvo::faults::PlanSlot()) {
        brenvo::faults::WriteMatrix(matrixPath);
    }
    if (brenvo::faults::PlanSlot()) {
        std::error_code ignored;
        std::filesystem::remove_all(brenvo::faults::PlanSlot()->dir, ignored);
    }
    return status;
}
