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
#include "FlashWindows.h"
#include "ImageBuilder.h"
#include "SimBench.h"
#include "ToolProcess.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;
// The 1 KiB windows of the application flash a verify sweeps.
constexpr std::uint32_t WINDOWS =
    (DEVICE_FLASH.size - DEVICE_FLASH.bootRegionSize) / VERIFY_WINDOW_SIZE;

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
    EXPECT_NE(run.out.find("PORT   SERIAL  STATUS    TIME"), std::string::npos) << run.out;
    for (int index = 1; index <= 4; ++index) {
        EXPECT_NE(run.out.find("sim-" + std::to_string(index) + "  abc-" + std::to_string(index) +
                               "   verified  "),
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
        // The region, then (when it matches) every window of the application flash.
        const int sweep = 1 + static_cast<int>(WINDOWS);
        EXPECT_EQ(RequestsOf(device, CMD_VERIFY), holds ? sweep : 1 + sweep) << holds;
        EXPECT_TRUE(HoldsSample(device.Flash()));
        const auto report = nlohmann::json::parse(out.str());
        EXPECT_EQ(report["result"]["status"], holds ? "unchanged" : "verified");
        EXPECT_EQ(report["result"]["message"].get<std::string>().rfind("unchanged", 0) == 0, holds);
    }
}

// Images made here, each data block at its address, written into the test's folder.
std::string WriteImage(const TempDir& dir, const std::string& name,
                       const std::vector<std::pair<std::uint32_t, Bytes>>& blocks) {
    HexFile hex;
    hex.records.push_back({HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}});
    for (const auto& [address, data] : blocks) {
        hex.records.push_back(
            {HEX_DATA, static_cast<std::uint16_t>(address & 0xFFFF), data, address});
    }
    hex.records.push_back({HEX_END_OF_FILE, 0, {}});
    const BuildResult built = BuildImage(hex, {.merge = true});
    EXPECT_TRUE(built.ok) << built.error;
    const fs::path path = dir.path / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.image.data()),
               static_cast<std::streamsize>(built.image.size()));
    return path.string();
}

Bytes Code(std::size_t size, std::uint8_t seed) {
    Bytes code(size);
    for (std::size_t i = 0; i < size; ++i) {
        code[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return code;
}

constexpr std::uint32_t CODE_AT = 0x1D004000;
constexpr std::uint32_t BLOCK_AT = 0x1D005000;

// Whether the application flash is exactly the blocks, 0xFF elsewhere.
bool HoldsBlocks(const std::vector<std::uint8_t>& flash,
                 const std::vector<std::pair<std::uint32_t, Bytes>>& blocks) {
    std::vector<std::uint8_t> expected(flash.size(), 0xFF);
    std::copy(flash.begin(), flash.begin() + DEVICE_FLASH.bootRegionSize, expected.begin());
    for (const auto& [address, data] : blocks) {
        std::copy(data.begin(), data.end(), expected.begin() + (address - DEVICE_FLASH.base));
    }
    return flash == expected;
}

// Another firmware's block beyond the image's region stays in flash when only the region is
// compared: the device holds code A plus a block, the image is code A alone. Not "unchanged":
// the window that holds the block differs, and the run erases and programs.
TEST(FlashVerdict, SkipUnchangedOverOtherFirmwareWithABlockBeyondTheRegionFlashes) {
    TempDir dir;
    const Bytes code = Code(512, 1);
    const std::string withBlock =
        WriteImage(dir, "a.bin", {{CODE_AT, code}, {BLOCK_AT, Code(64, 9)}});
    const std::string alone = WriteImage(dir, "b.bin", {{CODE_AT, code}});

    const FlashRun verify =
        RunInProcess({"--simulate=fast", "--verify", "--sim-preload", withBlock, alone, "-q"});
    EXPECT_EQ(verify.exitCode, EXIT_OPERATION_FAILED) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("the image's region matches"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("0x1D005000..0x1D0053FF"), std::string::npos) << verify.out;

    const FlashRun skip = RunInProcess(
        {"--simulate=fast", "--skip-unchanged", "--sim-preload", withBlock, alone, "--json", "-"});
    ASSERT_EQ(skip.exitCode, EXIT_OK) << skip.err;
    EXPECT_EQ(RequestsOf(*skip.device, CMD_ERASE), 1) << "the device did not hold the image";
    EXPECT_TRUE(HoldsBlocks(skip.device->Flash(), {{CODE_AT, code}})) << "the block is gone";
    const auto report = nlohmann::json::parse(skip.out);
    EXPECT_EQ(report["result"]["status"], "verified");
    EXPECT_NE(skip.err.find("The flash at 0x1D005000..0x1D0053FF differs"), std::string::npos)
        << skip.err;
}

// Bytes changed across a window boundary and fixed up so that the region's CRC stays the same:
// CRC-16/XMODEM is linear, and a difference of 0x88 0x10 0x80 (its polynomial, shifted) adds
// nothing to it. The windows on either side of the boundary differ all the same.
TEST(FlashVerdict, SkipUnchangedIsNotFooledByAnImageWithTheSameRegionCrc) {
    TempDir dir;
    const Bytes held = Code(2048, 3);
    Bytes forged = held;
    constexpr std::size_t AT = VERIFY_WINDOW_SIZE - 1;  // the last byte of the first window
    forged[AT] ^= 0x88;
    forged[AT + 1] ^= 0x10;
    forged[AT + 2] ^= 0x80;
    const std::string heldImage = WriteImage(dir, "held.bin", {{CODE_AT, held}});
    const std::string forgedImage = WriteImage(dir, "forged.bin", {{CODE_AT, forged}});
    ASSERT_EQ(ReadFile(heldImage).substr(8, 10), ReadFile(forgedImage).substr(8, 10))
        << "the same region and CRC in both headers";

    const FlashRun skip = RunInProcess({"--simulate=fast", "--skip-unchanged", "--sim-preload",
                                        heldImage, forgedImage, "--json", "-"});
    ASSERT_EQ(skip.exitCode, EXIT_OK) << skip.err;
    EXPECT_EQ(RequestsOf(*skip.device, CMD_ERASE), 1);
    EXPECT_TRUE(HoldsBlocks(skip.device->Flash(), {{CODE_AT, forged}}));
    EXPECT_EQ(nlohmann::json::parse(skip.out)["result"]["status"], "verified");
    EXPECT_NE(skip.err.find("The flash at 0x1D004000..0x1D0043FF differs"), std::string::npos)
        << "the first window that differs is named: " << skip.err;

    TempDir flashes;
    const ToolRun all =
        Flash({"--simulate=fast", "--simulate-devices", "2", "--all", "--skip-unchanged",
               "--sim-preload", heldImage, "--sim-save-flash", flashes.path.string(), forgedImage});
    EXPECT_EQ(all.exitCode, EXIT_OK) << all.out << all.err;
    EXPECT_EQ(all.out.find("unchanged"), std::string::npos) << all.out;
    for (const std::string port : {"sim-1", "sim-2"}) {
        EXPECT_TRUE(HoldsBlocks(SavedFlash(flashes, port), {{CODE_AT, forged}})) << port;
    }
}

// Programming without an erase over other bytes leaves the AND of both: nothing verified it, and
// neither the table nor the summary may say the devices succeeded.
TEST(FlashVerdict, AllWithProgramAloneSaysProgrammedNotVerified) {
    TempDir dir;
    const std::string other = WriteImage(dir, "other.bin", {{CODE_AT, Code(512, 5)}});
    const std::string image = WriteImage(dir, "image.bin", {{CODE_AT, Code(512, 6)}});
    const std::string report = (dir.path / "report.json").string();
    const ToolRun run = Flash({"--simulate=fast", "--simulate-devices", "2", "--all", "--program",
                               "--sim-preload", other, "--json", report, image});
    EXPECT_EQ(run.exitCode, EXIT_OK) << "the programming asked for was done: " << run.err;
    EXPECT_EQ(run.err.find("succeeded"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("done: all 2 device(s) programmed, not verified"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("PORT   SERIAL  STATUS                   TIME"), std::string::npos)
        << run.out;
    for (const std::string port : {"sim-1", "sim-2"}) {
        EXPECT_NE(run.out.find(port + "  "), std::string::npos) << run.out;
    }
    const nlohmann::json all = nlohmann::json::parse(ReadFile(report));
    EXPECT_EQ(all["result"]["status"], "programmed-not-verified");
    ASSERT_EQ(all["devices"].size(), 2u);
    for (const auto& device : all["devices"]) {
        EXPECT_EQ(device["result"]["status"], "programmed-not-verified");
    }
    std::size_t rows = 0;
    for (std::size_t at = 0;
         (at = run.out.find("programmed-not-verified", at)) != std::string::npos; ++at) {
        ++rows;
    }
    EXPECT_EQ(rows, 2u) << "each device's row says what was done: " << run.out;
}

}  // namespace
}  // namespace brenvo::flash::test
