// The brenvo-flash executable itself: its standard output, its stderr on a pipe and on a
// pseudo-terminal, and its exit codes as a shell sees them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "EventLines.h"
#include "ExecTool.h"
#include "ExitCodes.h"
#include "QuorlanDlg.h"
#include "Version.h"

namespace brenvo::flash::test {
namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` (a shell command line) with its output captured.
ToolRun Shell(const std::string& command) {
    const auto base = std::filesystem::temp_directory_path() /
                      ("brenvo-flash-tool-" + std::to_string(::getpid()));
    const std::string out = base.string() + ".out";
    const std::string err = base.string() + ".err";
    const int status = std::system((command + " >" + out + " 2>" + err + " </dev/null").c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;

bool HasControlCharacters(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\n') {
            return true;
        }
        if (c == 0x7F) {
            return true;
        }
    }
    return false;
}

TEST(FlashTool, WholeFlowPrintsTheWindowsLogLines) {
    const ToolRun run = Shell(FLASH + " --simulate=fast " + IMAGE);
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    EXPECT_EQ(run.out,
              "Waiting for device @44.1KHz ...\n"
              "DEVICE FOUND!!! Enter bootloader now ...\n"
              "Waiting BOOTLOADER ...\n"
              "BOOTLOADER FOUND !!!\n"
              "BOOTLOADER connected\n"
              "Device serial number: abc-1\n"
              "Bootloader version: 1.10\n"
              "Firmware file loaded successfully\n" +
                  IMAGE +
                  "\n"
                  "Flash Erased\n"
                  "Programming completed\n"
                  "Verification successfull\n");
    EXPECT_NE(run.err.find("success"), std::string::npos) << run.err;
}

TEST(FlashTool, ProgressOnAPipeIsPlainLines) {
    const ToolRun run = Shell(FLASH + " --simulate " + IMAGE);
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.err;
    EXPECT_FALSE(HasControlCharacters(run.err)) << run.err;
    EXPECT_NE(run.err.find("program  24.0/24.0 KiB in "), std::string::npos) << run.err;

    // A verify of a blank device fails: its closing line says so, never "done".
    const ToolRun failed = Shell(FLASH + " --simulate=fast --verify " + IMAGE);
    ASSERT_EQ(failed.exitCode, EXIT_OPERATION_FAILED) << failed.err;
    EXPECT_NE(failed.err.find("verify  failed after "), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("verify  done"), std::string::npos) << failed.err;
}

TEST(FlashTool, ProgressOnATerminalShowsPercentAndTimeLeftInPlace) {
    // script(1) gives the run a pseudo-terminal; what the run wrote to it comes out here.
    const ToolRun run = Shell("script -qec '" + FLASH + " --simulate " + IMAGE + "' /dev/null");
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.out;
    const std::string& screen = run.out;
    EXPECT_NE(screen.find("\rprogram "), std::string::npos) << screen;
    EXPECT_NE(screen.find("% "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" left\x1b[K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("KiB/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\x1b[KProgramming completed"), std::string::npos)
        << "the line is wiped before the log goes on";
}

TEST(FlashTool, QuietPrintsOnlyTheResult) {
    const ToolRun run = Shell(FLASH + " -q --simulate=fast " + IMAGE);
    EXPECT_EQ(run.exitCode, EXIT_OK);
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    EXPECT_EQ(run.out.rfind("success: erase, program, verify", 0), 0u) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST(FlashTool, VersionHelpAndExitCodes) {
    const ToolRun version = Shell(FLASH + " --version");
    EXPECT_EQ(version.exitCode, EXIT_OK);
    EXPECT_EQ(version.out, std::string("brenvo-flash ") + VERSION_TEXT + "\n");
    // The window's caption names the same version's major and minor parts.
    const std::string majorMinor =
        std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR);
    EXPECT_EQ(std::string(VERSION_TEXT).rfind(majorMinor + ".", 0), 0u) << VERSION_TEXT;
    EXPECT_TRUE(std::string(ui::WINDOW_CAPTION).ends_with(" Version " + majorMinor))
        << ui::WINDOW_CAPTION;

    const ToolRun help = Shell(FLASH + " --help");
    EXPECT_EQ(help.exitCode, EXIT_OK);
    for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  130 "}) {
        EXPECT_NE(help.out.find(code), std::string::npos) << code;
    }

    EXPECT_EQ(Shell(FLASH + " --simulate=fast").exitCode, EXIT_USAGE);
    EXPECT_EQ(Shell(FLASH + " --simulate=fast /nonexistent.bin").exitCode, EXIT_IMAGE);
    EXPECT_EQ(Shell(FLASH + " --simulate=fast --sim-fault stay-away:enter-boot --wait 1 " + IMAGE)
                  .exitCode,
              EXIT_NO_DEVICE);
    EXPECT_EQ(Shell(FLASH + " --simulate=fast --sim-fault unplug:erase " + IMAGE).exitCode,
              EXIT_DEVICE_GONE);
}

TEST(FlashTool, ListsTheSimulatedDevice) {
    const ToolRun run = Shell(FLASH + " --simulate --list");
    EXPECT_EQ(run.exitCode, EXIT_OK);
    EXPECT_EQ(run.out, "application  sim-1  /sim/hidraw1  04d8:f343  openable\n");
}

TEST(FlashTool, TheBuiltImageOfAHexFileIsRemovedAfterTheRun) {
    const auto temp = std::filesystem::temp_directory_path() /
                      ("brenvo-flash-tmpdir-" + std::to_string(::getpid()));
    std::filesystem::create_directories(temp);
    const ToolRun run = Shell("TMPDIR=" + temp.string() + " " + FLASH + " --simulate=fast " +
                              std::string(BRENVO_SAMPLE_HEX));
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    std::filesystem::remove_all(temp);
}

// brenvo-flash started with its standard output and error going to files in `folder`, and its
// temporary files (TMPDIR) in `folder`/tmp.
struct Started {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path tmp;

    // Waits until the standard output holds `text`; false after `limit`.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ReadFile(out).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int Wait() const {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

Started Start(const std::filesystem::path& folder, std::vector<std::string> args) {
    Started started;
    started.out = folder / "out";
    started.tmp = folder / "tmp";
    std::filesystem::create_directories(started.tmp);
    const std::string err = (folder / "err").string();
    started.pid = ::fork();
    if (started.pid == 0) {
        ::setenv("TMPDIR", started.tmp.c_str(), 1);
        if (std::freopen(started.out.c_str(), "w", stdout) == nullptr ||
            std::freopen(err.c_str(), "w", stderr) == nullptr) {
            ::_exit(127);
        }
        ExecTool(FLASH, args);
    }
    return started;
}

nlohmann::json ReadJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// A stop request while the device is being programmed, sent to the process as a real signal: the
// run stops with its own code, closes the device, leaves no file behind (the HEX file is built in
// memory) and writes its report saying so.
TEST(FlashTool, InterruptedRunStopsWithItsOwnCode) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("brenvo-flash-stop-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        const Started run = Start(folder, {"--simulate=realistic", std::string(BRENVO_SAMPLE_HEX),
                                           "--json", (folder / "report.json").string(), "--events",
                                           (folder / "events.jsonl").string()});
        ASSERT_TRUE(run.WaitForOutput("Flash Erased", std::chrono::seconds(20)))
            << strsignal(signal) << ": " << ReadFile(run.out);
        EXPECT_TRUE(std::filesystem::is_empty(run.tmp)) << "the HEX file is built in memory";
        ::kill(run.pid, signal);
        const auto sent = std::chrono::steady_clock::now();
        const int status = run.Wait();
        const auto answered = std::chrono::steady_clock::now() - sent;

        ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal) << " ended the process";
        EXPECT_EQ(WEXITSTATUS(status), EXIT_INTERRUPTED) << strsignal(signal);
        // Not a timing test: a bound far above the run's own pace, to tell "stopped" from
        // "programmed to the end first".
        EXPECT_LT(answered, std::chrono::seconds(20)) << strsignal(signal);
        EXPECT_EQ(ReadFile(run.out).find("Programming completed"), std::string::npos)
            << strsignal(signal) << ": it stopped during programming";
        EXPECT_TRUE(std::filesystem::is_empty(run.tmp)) << strsignal(signal);
        const nlohmann::json report = ReadJson(folder / "report.json");
        ASSERT_FALSE(report.is_discarded()) << strsignal(signal);
        EXPECT_EQ(report["result"]["exit_code"], EXIT_INTERRUPTED);
        EXPECT_EQ(report["result"]["message"], "interrupted during program");
        EXPECT_EQ(report["operations"].back()["result"], "interrupted");
        // The events end with the same result, after the interrupted operation's end.
        const EventLines events = ReadEventLines((folder / "events.jsonl").string());
        EXPECT_EQ(events.problem, "") << strsignal(signal);
        EXPECT_TRUE(events.InOrder(
            {"connected", "operation-ended", "operation-started", "operation-ended", "result"}))
            << strsignal(signal) << ": " << events.Names();
        EXPECT_EQ(events.Count("result"), 1) << strsignal(signal);
        if (!events.events.empty()) {
            EXPECT_EQ(events.events.back()["exit_code"], EXIT_INTERRUPTED) << strsignal(signal);
            EXPECT_EQ(events.Named("operation-ended").back()["result"], "interrupted");
        }
        std::filesystem::remove_all(folder);
    }
}

// `brenvo-flash ... | head -3`: the reader goes away right after the first lines. The run goes on
// to the end, the device is flashed and verified, the exit code is the flash's own, and the run
// says at its end why its output stopped.
TEST(FlashTool, AClosedStandardOutputDoesNotStopTheRun) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("brenvo-flash-pipe-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const ToolRun run = Shell("{ (" + FLASH + " --simulate=realistic " + IMAGE + " --json " +
                              (folder / "report.json").string() + "; echo $? >" +
                              (folder / "code").string() + ") | head -3; }");
    EXPECT_EQ(run.out,
              "Waiting for device @44.1KHz ...\n"
              "DEVICE FOUND!!! Enter bootloader now ...\n"
              "Waiting BOOTLOADER ...\n");
    EXPECT_EQ(ReadFile(folder / "code"), "0\n") << run.err;
    EXPECT_NE(run.err.find("brenvo-flash: success: erase, program, verify"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("brenvo-flash: standard output could not be written: Broken pipe"),
              std::string::npos)
        << run.err;
    const nlohmann::json report = ReadJson(folder / "report.json");
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["result"]["exit_code"], EXIT_OK);
    EXPECT_EQ(report["result"]["output_failure"],
              "standard output could not be written: Broken pipe");
    std::filesystem::remove_all(folder);
}

// `brenvo-flash --events - ... | head -2`: the follower goes away after two events. The run goes
// on to its end with its own exit code and says why its events stopped.
TEST(FlashTool, AFollowerThatGoesAwayDoesNotStopTheRun) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("brenvo-flash-events-pipe-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const ToolRun run = Shell("{ (" + FLASH + " --simulate=realistic --events - " + IMAGE +
                              "; echo $? >" + (folder / "code").string() + ") | head -2; }");
    const EventLines events = ParseEventLines(run.out);
    EXPECT_EQ(events.problem, "");
    EXPECT_EQ(events.names, (std::vector<std::string>{"device-found", "hand-over"}));
    EXPECT_EQ(ReadFile(folder / "code"), "0\n") << run.err;
    EXPECT_NE(run.err.find("Verification successfull"), std::string::npos)
        << "the log went to standard error: " << run.err;
    EXPECT_NE(run.err.find("brenvo-flash: the events could not be written to -: standard output "
                           "could not be written: Broken pipe; the run went on to its end "
                           "regardless"),
              std::string::npos)
        << run.err;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brenvo::flash::test
