// Several devices on one host: brenvo-flash pinned to a port follows its own device into its
// bootloader, refuses to choose among several by itself, and with --all flashes each device in a
// process of its own. The children's devices live in their processes, so their flash comes back
// through --sim-save-flash. The children are started through the same seam as --all's own, so
// these run on Windows too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "AllDevices.h"
#include "EventLines.h"
#include "ExitCodes.h"
#include "FlashRunHarness.h"
#include "SimBench.h"
#include "ToolProcess.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own, removed with it.
struct TempDir {
    TempDir()
        : path(fs::temp_directory_path() /
               ("brenvo-devices-" + std::to_string(std::random_device()()))) {
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

ToolRun Flash(const std::vector<std::string>& args) {
    ToolRun run = RunTool(FLASH, args);
    EXPECT_TRUE(run.startError.empty()) << run.startError;
    return run;
}

std::vector<std::uint8_t> SavedFlash(const TempDir& dir, const std::string& port) {
    const std::string bytes = ReadFile(dir.path / (port + ".bin"));
    return {bytes.begin(), bytes.end()};
}

TEST(FlashAll, FourDevicesEachHoldTheImageAndTheTableHasFourResults) {
    TempDir dir;
    const std::string report = (dir.path / "report.json").string();
    const ToolRun run =
        Flash({"--simulate=fast", "--simulate-devices", "4", "--sim-seed", "3", "--all", "--json",
               report, "--sim-save-flash", dir.path.string(), IMAGE});
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.out << run.err;
    for (const std::string port : {"sim-1", "sim-2", "sim-3", "sim-4"}) {
        EXPECT_TRUE(HoldsSample(SavedFlash(dir, port))) << port;
        EXPECT_NE(run.out.find(port + ": Verification successfull"), std::string::npos)
            << "each log line says whose it is: " << run.out;
    }
    // The table: a heading and one row per device, with its serial number.
    EXPECT_NE(run.out.find("PORT   SERIAL  RESULT  TIME"), std::string::npos) << run.out;
    for (int index = 1; index <= 4; ++index) {
        EXPECT_NE(run.out.find("sim-" + std::to_string(index) + "  abc-" + std::to_string(index) +
                               "   ok"),
                  std::string::npos)
            << run.out;
    }

    const auto json = nlohmann::json::parse(ReadFile(report));
    ASSERT_EQ(json["devices"].size(), 4u);
    for (int index = 0; index < 4; ++index) {
        const auto& device = json["devices"][index];
        EXPECT_EQ(device["device"]["port"], "sim-" + std::to_string(index + 1));
        EXPECT_EQ(device["result"]["exit_code"], 0);
        EXPECT_EQ(device["image"]["sha256"], json["devices"][0]["image"]["sha256"]);
    }
    EXPECT_EQ(json["result"]["exit_code"], 0);
}

TEST(FlashAll, OneDeviceWithAFaultFailsAloneAndTheExitCodeSaysSo) {
    TempDir dir;
    const std::string report = (dir.path / "report.json").string();
    const ToolRun run = Flash({"--simulate=fast", "--simulate-devices", "4", "--sim-fault",
                               "sim-3=no-reply:erase@0", "--all", "--expect", "4", "--json", report,
                               "--sim-save-flash", dir.path.string(), IMAGE});
    EXPECT_EQ(run.exitCode, EXIT_OPERATION_FAILED) << run.out << run.err;
    const auto json = nlohmann::json::parse(ReadFile(report));
    ASSERT_EQ(json["devices"].size(), 4u);
    for (int index = 1; index <= 4; ++index) {
        const std::string port = "sim-" + std::to_string(index);
        const bool faulty = index == 3;
        EXPECT_EQ(json["devices"][index - 1]["result"]["exit_code"], faulty ? 1 : 0) << port;
        EXPECT_EQ(HoldsSample(SavedFlash(dir, port)), !faulty) << port;
    }
    EXPECT_EQ(json["result"]["exit_code"], 1);
    EXPECT_NE(run.err.find("1 of 4 device(s) failed: sim-3 (1)"), std::string::npos) << run.err;
}

// --events - with --all: each child's events reach the one stream as whole lines with its
// device's port, each device's own result after its events, and one overall result last. The
// log and the table move to standard error, so standard output holds nothing but events.
TEST(FlashAll, EventsOfEveryDeviceMergeIntoOneStreamWithTheirPorts) {
    const ToolRun run = Flash({"--simulate=fast", "--simulate-devices", "2", "--sim-fault",
                               "sim-2=no-reply:erase@0", "--all", "--events", "-", IMAGE});
    EXPECT_EQ(run.exitCode, EXIT_OPERATION_FAILED) << run.err;
    EXPECT_NE(run.err.find("PORT   SERIAL"), std::string::npos) << "the table: " << run.err;
    const EventLines events = ParseEventLines(run.out);
    EXPECT_EQ(events.problem, "");
    ASSERT_FALSE(events.names.empty());
    EXPECT_EQ(events.Count("result"), 1) << "the children's own results give way to the parent's";
    EXPECT_EQ(events.names.back(), "result");
    EXPECT_EQ(events.events.back()["exit_code"], EXIT_OPERATION_FAILED);
    for (const std::string port : {"sim-1", "sim-2"}) {
        EventLines own;
        for (const nlohmann::json& event : events.events) {
            if (event["event"] != "result") {
                ASSERT_TRUE(event.contains("port")) << event;
            }
            if (event.value("port", "") == port) {
                own.events.push_back(event);
                own.names.push_back(event["event"]);
            }
        }
        EXPECT_TRUE(own.InOrder({"device-found", "hand-over", "device-found", "connected",
                                 "operation-started", "operation-ended", "device-result"}))
            << port << ": " << own.Names();
        ASSERT_EQ(own.Count("device-result"), 1) << port;
        EXPECT_EQ(own.names.back(), "device-result") << port << ": " << own.Names();
        EXPECT_EQ(own.events.back()["exit_code"], port == "sim-2" ? EXIT_OPERATION_FAILED : EXIT_OK)
            << port;
    }
}

TEST(FlashAll, FewerDevicesThanExpectedFlashesNone) {
    const ToolRun run = Flash({"--simulate=fast", "--simulate-devices", "2", "--all", "--expect",
                               "3", "--wait", "0.5", IMAGE});
    EXPECT_EQ(run.exitCode, EXIT_NO_DEVICE) << run.err;
    EXPECT_NE(run.err.find("expected 3 device(s), found 2 (sim-1, sim-2)"), std::string::npos)
        << run.err;
}

TEST(FlashAllExitCode, TheFailureThatMattersMostWins) {
    EXPECT_EQ(CombinedExitCode({0, 0, 0}), EXIT_OK);
    EXPECT_EQ(CombinedExitCode({0, EXIT_NO_DEVICE, EXIT_OPERATION_FAILED}), EXIT_OPERATION_FAILED);
    EXPECT_EQ(CombinedExitCode({EXIT_OPERATION_FAILED, EXIT_DEVICE_GONE}), EXIT_DEVICE_GONE);
    EXPECT_EQ(CombinedExitCode({EXIT_DEVICE_GONE, EXIT_INTERRUPTED, 0}), EXIT_INTERRUPTED);
    EXPECT_EQ(CombinedExitCode({EXIT_IMAGE, EXIT_NOT_OPENABLE}), EXIT_NOT_OPENABLE);
    EXPECT_EQ(CombinedExitCode({0, 77}), EXIT_OPERATION_FAILED) << "an unknown code is a failure";
}

TEST(FlashAllChildArgs, TheParentsOwnOptionsGiveWayToThePortAndAReport) {
    EXPECT_EQ(ChildArgs({"--simulate=fast", "--all", "--expect", "4", "--json", "-", "-q", "x.bin"},
                        "sim-2", "/tmp/r.json"),
              (std::vector<std::string>{"--simulate=fast", "-q", "x.bin", "--port", "sim-2",
                                        "--json", "/tmp/r.json"}));
    EXPECT_EQ(ChildArgs({"--expect=2", "--json=all.json", "--all", "x.bin"}, "1-2", "r"),
              (std::vector<std::string>{"x.bin", "--port", "1-2", "--json", "r"}));
    EXPECT_EQ(ChildArgs({"--events", "-", "--all", "--events=e.jsonl", "x.bin"}, "1-2", "r", "c"),
              (std::vector<std::string>{"x.bin", "--port", "1-2", "--json", "r", "--events", "c"}))
        << "each child writes its events where the parent reads them";
    // After the user's "--" everything is the image, whatever it looks like, and nothing there
    // is the parent's to take away.
    EXPECT_EQ(ChildArgs({"--all", "-q", "--", "-x.bin"}, "sim-2", "r", "e"),
              (std::vector<std::string>{"-q", "--port", "sim-2", "--json", "r", "--events", "e",
                                        "--", "-x.bin"}));
    EXPECT_EQ(ChildArgs({"--all", "--json", "j", "--", "--all"}, "sim-1", "r"),
              (std::vector<std::string>{"--port", "sim-1", "--json", "r", "--", "--all"}));
}

// The user's "--" before the image, and an image whose name starts with '-': every child gets
// its own options where they count, and flashes.
TEST(FlashAll, AnImageAfterDoubleDashIsFlashedOnEveryDevice) {
    // A name that starts with '-' is relative: it lives in the test's working folder.
    const std::string dashName = "-brenvo-dash-" + std::to_string(std::random_device()()) + ".bin";
    fs::copy_file(IMAGE, dashName);
    for (const std::string& image : {IMAGE, dashName}) {
        TempDir dir;
        const ToolRun run = Flash({"--simulate=fast", "--simulate-devices", "2", "--all",
                                   "--sim-save-flash", dir.path.string(), "--", image});
        EXPECT_EQ(run.exitCode, EXIT_OK) << image << "\n" << run.out << run.err;
        for (const std::string port : {"sim-1", "sim-2"}) {
            EXPECT_TRUE(HoldsSample(SavedFlash(dir, port))) << image << " " << port;
        }
    }
    fs::remove(dashName);
}

// In one process, on one bench: sim-2 is in its bootloader from the start, sim-1 comes back as its
// own only later. A run for sim-1 that took the first bootloader would flash sim-2.
TEST(FlashPorts, TwoDevicesWhoseBootloadersComeInTheOtherOrderGetTheirOwnImages) {
    TempDir dir;
    const fs::path otherHex = dir.path / "other.hex";
    {
        // Eight bytes at 0x1D008000 and nothing else.
        std::ofstream hex(otherHex);
        hex << ":020000041D00DD\n:08800000112233445566778814\n:00000001FF\n";
    }
    sim::SimConfig first;
    first.port = "sim-1";
    first.timing.reenumerationDelay = 600ms;
    sim::SimConfig second;
    second.port = "sim-2";
    second.serialWord2 = 2;
    second.startInBootloader = true;
    auto bench = sim::CSimBench::Of({first, second});

    const auto runOn = [&](const std::string& port, const std::string& image) {
        std::ostringstream out;
        std::ostringstream err;
        FlashEnv env;
        env.out = &out;
        env.err = &err;
        env.simBench = bench;
        const int code =
            RunFlash({"--simulate=fast", "--simulate-devices", "2", "--port", port, image}, env);
        EXPECT_EQ(code, EXIT_OK) << port << "\n" << out.str() << err.str();
        return out.str();
    };
    const std::string firstLog = runOn("sim-1", IMAGE);
    EXPECT_NE(firstLog.find("Device serial number: abc-1"), std::string::npos) << firstLog;
    runOn("sim-2", otherHex.string());

    EXPECT_TRUE(HoldsSample(bench->Device("sim-1")->Flash()));
    const auto secondFlash = bench->Device("sim-2")->Flash();
    EXPECT_FALSE(HoldsSample(secondFlash)) << "sim-2 never got the sample";
    EXPECT_EQ(secondFlash[0x8000], 0x11);
    EXPECT_EQ(secondFlash[0x8007], 0x88);
}

// Without --port, one device present: it is sent into its bootloader, and meanwhile another
// device appears in its bootloader, first on the bus. The run flashes the device it sent.
TEST(FlashPorts, UnpinnedTheDeviceSentIsFlashedNotABootloaderThatAppearedMeanwhile) {
    TempDir dir;
    const ToolRun run =
        Flash({"--simulate=fast", "--simulate-devices", "2", "--sim-appears-at-hand-over", "sim-1",
               "--sim-save-flash", dir.path.string(), IMAGE});
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.out << run.err;
    EXPECT_NE(run.out.find("Device serial number: abc-2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Another device's bootloader is on port sim-1: left alone; waiting for "
                           "the one sent into its bootloader (port sim-2)"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(HoldsSample(SavedFlash(dir, "sim-2")));
    EXPECT_FALSE(HoldsSample(SavedFlash(dir, "sim-1"))) << "the late one was left alone";
}

TEST(FlashPorts, SeveralDevicesAndNoPortIsRefusedBeforeAnythingIsSent) {
    std::ostringstream out;
    std::ostringstream err;
    FlashEnv env;
    env.out = &out;
    env.err = &err;
    EXPECT_EQ(RunFlash({"--simulate=fast", "--simulate-devices", "2", IMAGE}, env), EXIT_USAGE);
    EXPECT_NE(err.str().find("several devices are present (sim-1, sim-2): choose one with --port"),
              std::string::npos)
        << err.str();
    for (const auto& device : env.simBench->Devices()) {
        EXPECT_TRUE(device->Requests().empty()) << device->Port();
    }

    std::ostringstream listed;
    env.out = &listed;
    env.simBench.reset();
    EXPECT_EQ(RunFlash({"--simulate=fast", "--simulate-devices", "2", "--list"}, env), EXIT_OK);
    EXPECT_EQ(FlashRun::Split(listed.str()),
              (std::vector<std::string>{"application  sim-1  /sim/hidraw1  04d8:f343  openable",
                                        "application  sim-2  /sim/hidraw2  04d8:f343  openable"}));
}

// The check is the window's own Verify: a device that holds the image is left alone; one that does
// not gets the whole Erase-Program-Verify after it.
TEST(FlashSkipUnchanged, ADeviceHoldingTheImageIsNotErased) {
    for (const bool holds : {true, false}) {
        std::ostringstream out;
        std::ostringstream err;
        FlashEnv env;
        env.out = &out;
        env.err = &err;
        std::vector<std::string> args = {"--simulate=fast", "--skip-unchanged", "--json", "-"};
        if (holds) {
            args.insert(args.end(), {"--sim-preload", IMAGE});
        }
        args.push_back(IMAGE);
        ASSERT_EQ(RunFlash(args, env), EXIT_OK) << err.str();
        const auto& device = *env.simDevice;
        EXPECT_EQ(RequestsOf(device, CMD_ERASE), holds ? 0 : 1) << holds;
        EXPECT_EQ(RequestsOf(device, CMD_PROGRAM) > 0, !holds) << holds;
        EXPECT_EQ(RequestsOf(device, CMD_VERIFY), holds ? 1 : 2) << holds;
        EXPECT_TRUE(HoldsSample(device.Flash()));
        const auto report = nlohmann::json::parse(out.str());
        EXPECT_EQ(report["result"]["status"], holds ? "unchanged" : "success");
        EXPECT_EQ(report["result"]["message"].get<std::string>().rfind("unchanged", 0) == 0, holds);
    }
}

}  // namespace
}  // namespace brenvo::flash::test
