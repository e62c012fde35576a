// brenvo-sim-uhid run in-process against a fake kernel: the loader's own brenvo-flash runs a whole
// Erase-Program-Verify through it as through hidraw, the signals unplug, plug and stop it, and
// without uhid it says what to do.
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <sstream>

#include "FlashFile.h"
#include "FlashRunHarness.h"
#include "KernelHost.h"
#include "SimUhidCommand.h"
#include "SimUhidOptions.h"

namespace brenvo::sim::uhid::test {
namespace {

struct ProgramRun {
    std::ostringstream out;
    std::ostringstream err;
    std::future<int> exit;

    // A test that failed half-way still ends the program rather than wait for it for ever.
    ~ProgramRun() {
        if (exit.valid() && exit.wait_for(0s) != std::future_status::ready) {
            ::kill(::getpid(), SIGTERM);
        }
    }
};

// Starts the program on `kernel`'s bridge end. The control signals are blocked first, in this
// thread and so in every thread started from here on: the program's wait takes them.
void Start(ProgramRun& run, FakeKernel& kernel, std::vector<std::string> args) {
    simuhid::BlockControlSignals();
    run.exit = std::async(std::launch::async, [&run, &kernel, args] {
        simuhid::SimUhidEnv env;
        env.out = &run.out;
        env.err = &run.err;
        env.openUhid = [&kernel](std::string&) { return kernel.TakeBridgeEnd(); };
        return simuhid::RunSimUhid(args, env);
    });
}

TEST(SimUhidCommand, BrenvoFlashRunsAWholeFlowThroughItAndSignalsReplugAndStopIt) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "sim-uhid-flow";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string flashFile = (folder / "flash.bin").string();

    FakeKernel kernel;
    ProgramRun program;
    Start(program, kernel, {"--fast", "--flash", flashFile, "--serial", "FLOW-1"});
    const auto host = std::make_shared<KernelHost>(kernel);

    // Erase, program and verify as their buttons send them: a chunk's reply may take 5 s a try,
    // where the chain's own 500 ms would measure how busy the machine is (here the device is two
    // threads of this process, under a sanitizer too). The chain's timing is the flash tests'.
    const flash::test::FlashRun run = flash::test::RunInProcess(
        {"--wait", "60", "--erase", "--program", "--verify", BRENVO_SAMPLE_IMAGE}, {}, host);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const FlashFileRead saved = ReadFlashFile(flashFile, DEVICE_FLASH.size);
    EXPECT_TRUE(saved.exists && saved.error.empty()) << saved.error;
    EXPECT_TRUE(flash::test::HoldsSample(saved.contents));

    // The application, then (after CMD_ENTER_BOOT) the bootloader, with the same serial number.
    ASSERT_TRUE(host->WaitForEvents(3)) << program.err.str();
    std::vector<std::uint32_t> expected{UHID_CREATE2, UHID_DESTROY, UHID_CREATE2};
    const auto creates = host->Creates();
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].product, APP_MODE_PID);
    EXPECT_EQ(creates[1].product, BOOTLOADER_PID);
    EXPECT_EQ(Text(creates[1].uniq), "FLOW-1");
    EXPECT_EQ(Text(creates[0].uniq), "FLOW-1");

    // SIGUSR1 unplugs, SIGUSR2 plugs in again (in the mode the device starts in); SIGTERM ends
    // the program with the device destroyed.
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    ASSERT_TRUE(host->WaitForEvents(4));
    ASSERT_EQ(::kill(::getpid(), SIGUSR2), 0);
    ASSERT_TRUE(host->WaitForEvents(5));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(program.exit.wait_for(EVENT_WAIT), std::future_status::ready);
    EXPECT_EQ(program.exit.get(), simuhid::EXIT_OK) << program.err.str();
    ASSERT_TRUE(host->WaitForEvents(6));
    expected.insert(expected.end(), {UHID_DESTROY, UHID_CREATE2, UHID_DESTROY});
    EXPECT_EQ(host->Events(), expected);
    EXPECT_EQ(host->Creates().back().product, APP_MODE_PID);
}

TEST(SimUhidCommand, WithoutUhidItSaysWhyAndWhatToDo) {
    const struct {
        int error;
        const char* cure;
    } cases[] = {{ENOENT, "modprobe uhid"}, {EACCES, "root"}, {EACCES, "udev rule"}};
    for (const auto& c : cases) {
        EXPECT_NE(UhidOpenFailure("/dev/uhid", c.error).find(c.cure), std::string::npos)
            << UhidOpenFailure("/dev/uhid", c.error);
    }

    // The program itself, on a uhid node that is not there: that one message, and no device.
    const std::string missing =
        (std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "uhid").string();
    std::ostringstream out;
    std::ostringstream err;
    simuhid::SimUhidEnv env;
    env.out = &out;
    env.err = &err;
    env.openUhid = [&](std::string& failure) { return OpenUhid(missing, failure); };
    EXPECT_EQ(simuhid::RunSimUhid({"--fast"}, env), simuhid::EXIT_FAILED);
    EXPECT_EQ(err.str(), "brenvo-sim-uhid: " + UhidOpenFailure(missing, ENOENT) + "\n");
}

}  // namespace
}  // namespace brenvo::sim::uhid::test
