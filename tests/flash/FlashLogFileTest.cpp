// Every run of brenvo-flash keeps its whole log in a file of its own: the header, the core's lines
// with their times, and the result; the report names it; the folder keeps the newest 50; and a
// folder that cannot take it costs the run nothing but a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>

#include "ExitCodes.h"
#include "FlashRunHarness.h"
#include "Version.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;

const std::string IMAGE = BRENVO_SAMPLE_IMAGE;
// Only the --all test starts this executable; the other tests here call RunInProcess.
const std::string FLASH = BRENVO_FLASH;
// "2026-12-16T14:03:12.417Z " before each line.
const std::regex TIMED_LINE(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string, so a later search in it fails as an ordinary expectation.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a scratch folder named after the process and the test, so test processes running
// side by side do not count each other's log files. Every run that passes --json here writes the
// same report.json in it, so Report() tells of the latest such run.
class FlashLogFile : public ::testing::Test {
protected:
    FlashLogFile()
        : folder(fs::temp_directory_path() /
                 ("brenvo-flash-logs-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // A folder left behind by an earlier process with the same pid would upset the file
        // counts.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Only the path is set; the folder is not created, so a run given it as --log-dir has to
        // make it.
        logs = folder / "logs";
    }
    ~FlashLogFile() override {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        // The "locked" subfolder goes too, although it stays at mode 0500: it can be listed, it is
        // empty, and removing it takes write permission on its parent only.
        fs::remove_all(folder);
    }

    // Returns every entry, not just log files, and an empty list when the folder does not exist.
    // Directory iteration has no set order, hence the sort.
    std::vector<fs::path> LogFiles(const fs::path& in) const {
        std::vector<fs::path> files;
        if (fs::is_directory(in)) {
            for (const auto& entry : fs::directory_iterator(in)) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // Parses with exceptions off: a missing or cut report gives a discarded value instead of a
    // parse error thrown here.
    nlohmann::json Report() const {
        std::ifstream in(folder / "report.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    fs::path folder;
    fs::path logs;
};

// The file holds what standard output shows and more: with -q nothing is shown, yet every line
// of the core is in the file, and a failed run's result is too. Each line has its time, Run
// Application's too (which the core writes after a blank line of its own).
TEST_F(FlashLogFile, ARunKeepsItsWholeLogWithTimesAndTheReportNamesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int exitCode;
        // Looked for anywhere among the file's lines, so it need not be the last one.
        const char* lastCoreLine;
        const char* result;
    };
    const Case cases[] = {
        {"verified", {}, EXIT_OK, "Verification successfull", "brenvo-flash: success: erase, "},
        {"quiet_and_failed",
         {"-q", "--sim-fault", "no-reply:program@0"},
         EXIT_OPERATION_FAILED,
         "Flash Erased",
         "brenvo-flash: program: no response from the device"},
        {"run_application",
         {"--run"},
         EXIT_OK,
         "Command issued to run application",
         "brenvo-flash: success: erase, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must find exactly one file, so the previous case's log has to go first.
        fs::remove_all(logs);
        std::vector<std::string> args = {"--simulate=fast", IMAGE,
                                         "--log-dir",       logs.string(),
                                         "--json",          (folder / "report.json").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const FlashRun run = RunInProcess(args);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;

        const std::vector<fs::path> files = LogFiles(logs);
        ASSERT_EQ(files.size(), 1u);
        // The run happens inside this process, so the pid in the name is the test's own. A name
        // such as brenvo-flash-20261216T140312Z-4711.log fits, and so does one with a further -1
        // before the extension.
        EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                     std::regex("brenvo-flash-\\d{8}T\\d{6}Z-" +
                                                std::to_string(::getpid()) + "(-\\d+)?\\.log")))
            << files[0];
        EXPECT_EQ(Report()["log_file"], fs::absolute(files[0]).string());
        EXPECT_TRUE(Report()["log_file_error"].is_null()) << "every line reached the file";

        std::vector<std::string> texts;
        for (const std::string& line : FlashRun::Split(ReadFile(files[0]))) {
            std::smatch timed;
            // The whole line has to match; group 1 is what follows the time, so
            // "2026-12-16T14:03:12.417Z Flash Erased" leaves "Flash Erased".
            ASSERT_TRUE(std::regex_match(line, timed, TIMED_LINE)) << "no time: " << line;
            texts.push_back(timed[1]);
        }
        // Stops here on a short file, because the checks below index the second line and cut off
        // the first and last.
        ASSERT_GE(texts.size(), 4u);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(texts.front().rfind(std::string("brenvo-flash ") + VERSION_TEXT + " started ", 0),
                  0u)
            << texts.front();
        EXPECT_NE(texts.front().find("--log-dir " + logs.string()), std::string::npos)
            << "the arguments: " << texts.front();
        EXPECT_EQ(texts[1], "Waiting for device @44.1KHz ...");
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.lastCoreLine), texts.end());
        EXPECT_EQ(texts.back().rfind(c.result, 0), 0u) << texts.back();
        EXPECT_NE(texts.back().find("(exit code " + std::to_string(c.exitCode) + ")"),
                  std::string::npos)
            << texts.back();
        if (c.extra.empty() || c.extra.front() != "-q") {
            // Standard output's lines, in their order, between the header and the result (but
            // for the blank ones, which the file leaves out).
            std::vector<std::string> shown = run.OutLines();
            std::erase(shown, "");
            EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end() - 1), shown);
        } else {
            // The same text was required in the file above for this case, so -q silences the
            // output without thinning the log.
            EXPECT_EQ(run.out.find("Flash Erased"), std::string::npos) << "quiet: " << run.out;
        }
    }
}

// The 52 old files and the run's own make 53, so three must go to leave 50: those stamped 00, 01
// and 02 seconds.
TEST_F(FlashLogFile, TheFolderKeepsTheNewest50AndOnlyEverRemovesLogFiles) {
    fs::create_directories(logs);
    // 52 runs of an earlier day, and files that are not the loader's log files.
    for (int i = 0; i < 52; ++i) {
        char name[64];
        // The two prefixes alternate, so i = 1 gives brenvo-loader-20200101T000001Z-101.log.
        // Removal in plain name order would take the flash files 00, 02 and 04 first and fail the
        // checks below; age has to count across both prefixes.
        std::snprintf(name, sizeof name, "brenvo-%s-20200101T0000%02dZ-%d.log",
                      i % 2 == 0 ? "flash" : "loader", i, 100 + i);
        std::ofstream(logs / name) << "an earlier run\n";
    }
    // Near misses: one has no time stamp, and the .bak one carries a 1999 stamp that would make it
    // the first to go if its ending were ignored.
    const std::vector<std::string> others = {"notes.txt", "brenvo-flash-keep.log",
                                             "brenvo-flash-19990101T000000Z-1.log.bak"};
    for (const std::string& name : others) {
        std::ofstream(logs / name) << "not a log file of the loader's\n";
    }
    // The name is that of a very old log file in every part; only its being a directory sets it
    // apart.
    fs::create_directory(logs / "brenvo-flash-19990101T000000Z-2.log");

    const FlashRun run = RunInProcess({"--simulate=fast", IMAGE, "--log-dir", logs.string()});
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.err;

    std::size_t kept = 0;
    for (const fs::path& file : LogFiles(logs)) {
        // Leaves out the other files and the directory, so the count is the 49 surviving old logs
        // plus the new one.
        kept += file.extension() == ".log" && fs::is_regular_file(file) &&
                file.filename() != "brenvo-flash-keep.log";
    }
    EXPECT_EQ(kept, 50u);
    for (const char* gone :
         {"brenvo-flash-20200101T000000Z-100.log", "brenvo-loader-20200101T000001Z-101.log",
          "brenvo-flash-20200101T000002Z-102.log"}) {
        EXPECT_FALSE(fs::exists(logs / gone)) << "the oldest go: " << gone;
    }
    // The fourth oldest marks the boundary: removing one file too many would take it.
    EXPECT_TRUE(fs::exists(logs / "brenvo-loader-20200101T000003Z-103.log"));
    for (const std::string& name : others) {
        EXPECT_TRUE(fs::exists(logs / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(logs / "brenvo-flash-19990101T000000Z-2.log"));
}

// Without --log-dir the file goes to the user's state folder; --no-log-file keeps none.
TEST_F(FlashLogFile, TheStateFolderByDefaultAndNoneWhenTurnedOff) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied before the variable is changed, since setenv may invalidate the pointer getenv
    // returned. Afterwards that pointer is only compared with null.
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    const fs::path state = folder / "brenvo-loader" / "logs";
    const std::string report = (folder / "report.json").string();

    // This run has to come first: the next one creates the folder whose absence is checked here.
    const FlashRun off =
        RunInProcess({"--simulate=fast", IMAGE, "--no-log-file", "--json", report});
    EXPECT_EQ(off.exitCode, EXIT_OK) << off.err;
    EXPECT_FALSE(fs::exists(folder / "brenvo-loader")) << "nothing is made";
    EXPECT_TRUE(Report()["log_file"].is_null());

    const FlashRun on = RunInProcess({"--simulate=fast", IMAGE, "--json", report});
    EXPECT_EQ(on.exitCode, EXIT_OK) << on.err;
    const std::vector<fs::path> files = LogFiles(state);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Report()["log_file"], files[0].string());
    // Exactly 0700: perms::all also covers the group, other, set-id and sticky bits, so any of
    // these being set fails the comparison. The log file is held to 0600 in the same way.
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "brenvo-loader").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // An unset variable must become unset again, not empty, because later tests in this process
    // share the environment.
    if (saved != nullptr) {
        ::setenv("XDG_STATE_HOME", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

TEST_F(FlashLogFile, AFolderThatCannotTakeItWarnsAndTheRunGoesOn) {
    std::ofstream(folder / "a-file") << "in the way\n";
    fs::create_directories(folder / "locked");
    ::chmod((folder / "locked").c_str(), 0500);
    struct Case {
        const char* name;
        fs::path directory;
        // Part of the warning expected on standard error; the last two reasons are the system's
        // own error texts.
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a_file", folder / "a-file", "not a folder"},
        {"below_a_file", folder / "a-file" / "logs", "Not a directory"},
    };
    if (::geteuid() != 0) {  // root writes into any folder
        cases.push_back({"not_writable", folder / "locked", "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashRun run =
            RunInProcess({"--simulate=fast", IMAGE, "--log-dir", c.directory.string(), "--json",
                          (folder / "report.json").string()});
        EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
        // Exit code 0 alone would not show that the device was programmed, so its flash is
        // compared too.
        EXPECT_TRUE(HoldsSample(run.device->Flash()));
        EXPECT_NE(run.err.find("brenvo-flash: warning: this run has no log file: "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_TRUE(Report()["log_file"].is_null());
    }
    // Mode 0500 still allows listing, so this sees whether anything was created there.
    EXPECT_TRUE(LogFiles(folder / "locked").empty());
}

// With --all each child keeps its own file, and the parent's names them.
TEST_F(FlashLogFile, EveryDeviceOfAllHasItsOwnFileAndTheRunsFileNamesThem) {
    const std::string report = (folder / "report.json").string();
    const std::string command = FLASH + " --simulate=fast --simulate-devices 2 --all --log-dir " +
                                logs.string() + " --json " + report + " " + IMAGE +
                                " >/dev/null 2>&1 </dev/null";
    // Zero means that the shell ran and the command itself exited with 0; the report is read only
    // after that.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const nlohmann::json all = Report();
    ASSERT_TRUE(all["log_file"].is_string()) << all.dump();
    // One file for each of the two devices and one for the parent run.
    EXPECT_EQ(LogFiles(logs).size(), 3u);
    const std::string parent = ReadFile(all["log_file"].get<std::string>());
    for (const auto& device : all["devices"]) {
        const std::string port = device["device"]["port"];
        ASSERT_TRUE(device["log_file"].is_string()) << device.dump();
        const std::string child = device["log_file"];
        EXPECT_NE(child, all["log_file"]);
        // The "Z " that ends the time and the newline pin the text to a whole line, not a part of
        // a longer one.
        EXPECT_NE(ReadFile(child).find("Z Verification successfull\n"), std::string::npos) << port;
        EXPECT_NE(parent.find("Z " + port + ": log file " + child + "\n"), std::string::npos)
            << parent;
    }
    EXPECT_NE(parent.find("brenvo-flash: success: all 2 device(s) succeeded"), std::string::npos)
        << parent;
}

}  // namespace
}  // namespace brenvo::flash::test
