// Starting this program again as a child (what --all does once per device): the Windows command
// line that carries its arguments, and a real child that must get them unchanged, whose output
// comes back line by line with its exit code, and which a stop request lets write its report.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "ToolProcess.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string ECHO = BRENVO_CHILD_ECHO;
const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;

// The arguments a file name or an option may hold that a careless command line would split,
// join or change.
const std::vector<std::string> AWKWARD = {
    "plain",
    "",
    "with space",
    "say \"hi\"",
    "\"",
    "trailing\\",
    "dir with space\\",
    "C:\\Program Files\\Brenvo\\image.bin",
    "a\\\\\"b",
    "tab\tand\nline",
    "na\xc3\xafve \xe2\x82\xac.bin",
    "--sim-fault=no-reply:erase@0",
};

TEST(WindowsCommandLine, EachArgumentIsQuotedByTheRuntimesRules) {
    struct {
        const char* name;
        std::string argument;
        std::string quoted;
    } rows[] = {
        {"plain_word_unchanged", "image.bin", "image.bin"},
        {"backslashes_without_quote_unchanged", "C:\\dir\\x\\\\", "C:\\dir\\x\\\\"},
        {"empty_becomes_two_quotes", "", "\"\""},
        {"space_quoted", "with space", "\"with space\""},
        {"tab_quoted", "a\tb", "\"a\tb\""},
        {"line_break_quoted", "a\nb", "\"a\nb\""},
        {"quote_escaped", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"lone_quote", "\"", "\"\\\"\""},
        {"backslashes_before_quote_doubled", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"backslash_before_closing_quote_doubled", "dir with space\\", "\"dir with space\\\\\""},
        {"inner_backslashes_kept", "C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
        {"utf8_unchanged", "na\xc3\xafve.bin", "na\xc3\xafve.bin"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(QuoteWindowsArgument(row.argument), row.quoted) << row.name;
    }
    EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\brenvo-flash.exe", {"a b", "c"}),
              "\"C:\\Program Files\\brenvo-flash.exe\" \"a b\" c");
#ifdef _WIN32
    // The system's own split gives every argument back.
    int count = 0;
    const std::string line = WindowsCommandLine("C:\\Program Files\\brenvo-flash.exe", AWKWARD);
    wchar_t** split = CommandLineToArgvW(platform::PathFromName(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(AWKWARD.size()) + 1) << line;
    EXPECT_EQ(platform::NameFromPath(split[0]), "C:\\Program Files\\brenvo-flash.exe");
    for (std::size_t i = 0; i < AWKWARD.size(); ++i) {
        EXPECT_EQ(platform::NameFromPath(split[i + 1]), AWKWARD[i]) << i;
    }
    LocalFree(split);
#endif
}

std::string Hex(const std::string& text) {
    std::string hex;
    for (const unsigned char c : text) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
    }
    return hex;
}

TEST(ChildProcess, ArgumentsArriveUnchangedAndOutputAndExitCodeComeBack) {
    std::vector<std::string> args = AWKWARD;
    args.push_back("--exit=7");
    const ToolRun run = RunTool(ECHO, args);
    ASSERT_TRUE(run.startError.empty()) << run.startError;
    std::string expected;
    for (const std::string& arg : args) {
        expected += "arg " + Hex(arg) + "\n";
    }
    // Line ends come back without the "\r" of Windows' text mode; a last line without its end
    // comes back too.
    EXPECT_EQ(run.out, expected + "last line without its end\n");
    EXPECT_EQ(run.err, "on standard error\n");
    EXPECT_EQ(run.exitCode, 7);
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
    std::string error;
    const auto child = StartChild((fs::path(ECHO).parent_path() / "no-such-program.exe").string(),
                                  {}, [](bool, const std::string&) {}, error);
    EXPECT_EQ(child, nullptr);
    EXPECT_FALSE(error.empty());
}

// A child asked to stop mid-run stops as an interrupted run does: with its own code, and its
// report written.
TEST(ChildProcess, AStoppedRunEndsWithItsCodeAndItsReport) {
    const fs::path report = fs::temp_directory_path() / "brenvo-child-stop-report.json";
    fs::remove(report);
    std::mutex mutex;
    std::string out;
    std::string error;
    auto child = StartChild(
        FLASH, {"--simulate", "--json", platform::NameFromPath(report), IMAGE},
        [&](bool, const std::string& line) {
            std::lock_guard lock(mutex);
            out += line + "\n";
        },
        error);
    ASSERT_NE(child, nullptr) << error;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (out.find("Flash Erased") != std::string::npos) {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now() - started, 30s) << "never erased: " << out;
        ASSERT_FALSE(child->Poll()) << "ended before it was stopped: " << out;
        std::this_thread::sleep_for(10ms);
    }
    child->Stop();
    std::optional<ChildEnd> end;
    while (!(end = child->Poll())) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, 60s) << "did not stop";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->code, EXIT_INTERRUPTED) << out;
    const auto json = nlohmann::json::parse(std::ifstream(report), nullptr, false);
    std::error_code ignored;
    fs::remove(report, ignored);
    ASSERT_FALSE(json.is_discarded()) << "no report";
    EXPECT_EQ(json["result"]["exit_code"], EXIT_INTERRUPTED);
}

#ifndef _WIN32
// A stop that comes before the child has set up its handling of it (at once, as a parent stopped
// while it starts its children sends it) is a stop all the same: the signal is held until the
// handlers are set, and the child ends as an interrupted run, report written, not killed by it.
TEST(ChildProcess, AStopAtOnceIsTakenAsAStop) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path report = fs::temp_directory_path() / "brenvo-child-stop-at-once.json";
        fs::remove(report);
        std::string error;
        auto child = StartChild(
            FLASH, {"--simulate", "--no-log-file", "--json", platform::NameFromPath(report), IMAGE},
            [](bool, const std::string&) {}, error);
        ASSERT_NE(child, nullptr) << error;
        child->Stop();
        const auto started = std::chrono::steady_clock::now();
        std::optional<ChildEnd> end;
        while (!(end = child->Poll())) {
            ASSERT_LT(std::chrono::steady_clock::now() - started, 60s) << "did not stop";
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(end->exited) << "killed by signal " << end->signal;
        EXPECT_EQ(end->code, EXIT_INTERRUPTED);
        const auto json = nlohmann::json::parse(std::ifstream(report), nullptr, false);
        std::error_code ignored;
        fs::remove(report, ignored);
        ASSERT_FALSE(json.is_discarded()) << "no report";
        EXPECT_EQ(json["result"]["exit_code"], EXIT_INTERRUPTED);
    }
}
#endif

#ifdef _WIN32
// Every handle a start makes is closed again: a parent that flashes device after device all day
// keeps its handle count.
TEST(ChildProcess, NoHandleIsLeftOpenByAStart) {
    const auto count = [] {
        DWORD handles = 0;
        GetProcessHandleCount(GetCurrentProcess(), &handles);
        return handles;
    };
    RunTool(ECHO, {"warm-up"});  // the first start loads what every later one shares
    const DWORD before = count();
    if (before == 0) {
        GTEST_SKIP() << "this system does not count a process's handles";
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(RunTool(ECHO, {"--exit=3"}).exitCode, 3);
    }
    EXPECT_EQ(count(), before);
}
#endif

}  // namespace
}  // namespace brenvo::flash::test
