// What --all makes of each child's end, with a stand-in child whose report and exit code the test
// chooses: a child is held to its report, its report to its exit code and to the image this run
// read, and one that will not stop is ended. Nothing a child says makes a device pass that did
// not.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "AllDevices.h"
#include "ChildProcess.h"
#include "ExitCodes.h"
#include "SimBench.h"

namespace brenvo::flash::test {
namespace {

using namespace std::chrono_literals;

const std::string FAKE_CHILD = BRENVO_FAKE_CHILD;
const std::string SHA = std::string(64, 'a');

struct AllRun {
    AllDevicesResult result;
    std::string log;
    std::chrono::steady_clock::duration took{};
};

// --all over one device on sim-1, its child the stand-in in `mode`, this run having read an image
// whose SHA-256 is SHA. `stopAfter`: the run is interrupted that long after it starts.
AllRun RunAll(const std::string& mode, std::optional<std::chrono::milliseconds> stopAfter = {}) {
    FlashOptions options;
    options.all = true;
    options.quiet = true;
    sim::SimBenchConfig bench;
    auto platform = sim::CSimBench::Create(bench);
    std::ostringstream log;
    std::atomic<bool> interrupted{false};
    AllDevicesRun run;
    run.options = &options;
    run.args = {"--all", "--fake=" + mode, "--sha=" + SHA};
    run.program = FAKE_CHILD;
    run.image = ImageRecord{"image.bin", SHA};
    run.log = &log;
    run.err = &log;
    run.interrupted = &interrupted;
    std::thread stopper;
    if (stopAfter) {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(*stopAfter);
            interrupted = true;
        });
    }
    AllRun all;
    const auto started = std::chrono::steady_clock::now();
    all.result = RunAllDevices(*platform, run);
    all.took = std::chrono::steady_clock::now() - started;
    if (stopper.joinable()) {
        stopper.join();
    }
    all.log = log.str();
    return all;
}

TEST(FlashAllConclude, EachChildIsHeldToItsReportItsExitCodeAndTheImage) {
    struct {
        const char* mode;
        int code;
        std::string message;  // a part of the device's message
    } rows[] = {
        {"good", EXIT_OK, "success"},
        {"no-report", EXIT_OPERATION_FAILED, "ended with 0 without a report"},
        {"disagree", EXIT_NO_DEVICE, "(yet it ended with 4)"},
        {"report-failed", EXIT_OPERATION_FAILED, "(yet it ended with 0)"},
        {"other-image", EXIT_IMAGE, "it flashed other bytes than this run read from image.bin"},
    };
    for (const auto& row : rows) {
        const AllRun run = RunAll(row.mode);
        EXPECT_EQ(run.result.exitCode, row.code) << row.mode << ": " << run.result.message;
        ASSERT_EQ(run.result.devices.size(), 1u) << row.mode;
        const auto& result = run.result.devices[0]["result"];
        EXPECT_EQ(result["exit_code"], row.code) << row.mode;
        EXPECT_EQ(result["status"], row.code == EXIT_OK ? "success" : "failed") << row.mode;
        EXPECT_NE(result["message"].get<std::string>().find(row.message), std::string::npos)
            << row.mode << ": " << result["message"];
    }
}

// A child that does not stop when asked is ended CHILD_STOP_GRACE later, and its row says so;
// the run is still an interrupted one.
TEST(FlashAllConclude, AChildThatIgnoresTheStopIsKilledAfterTheGrace) {
    const AllRun run = RunAll("ignore-stop", 300ms);
    EXPECT_EQ(run.result.exitCode, EXIT_INTERRUPTED) << run.result.message;
    ASSERT_EQ(run.result.devices.size(), 1u);
    const auto& result = run.result.devices[0]["result"];
    EXPECT_EQ(result["exit_code"], EXIT_INTERRUPTED);
    EXPECT_NE(result["message"].get<std::string>().find("had not stopped 15 s after it was asked "
                                                        "to, and was killed"),
              std::string::npos)
        << result["message"];
    EXPECT_GE(run.took, CHILD_STOP_GRACE);
    EXPECT_LT(run.took, CHILD_STOP_GRACE + 30s) << "ended well before its minute was up";
}

}  // namespace
}  // namespace brenvo::flash::test
