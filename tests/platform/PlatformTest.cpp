// The platform seams as every system has them: the lock that keeps a second loader off a device,
// private temporary files, the reports' UTC time, and the runs' log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "DeviceLock.h"
#include "FileNames.h"
#include "LogFile.h"
#include "TempFile.h"
#include "UtcTime.h"

namespace brenvo::platform {
namespace {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path TestFolder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        (std::string("brenvo-platform-") + name + "-" +
                         std::to_string(std::hash<std::string>{}(
                             ::testing::UnitTest::GetInstance()->current_test_info()->name())));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(DeviceLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    const std::string key = "/dev/hidraw-test-" + std::to_string(std::random_device{}());
    CDeviceLock::Attempt first = CDeviceLock::Acquire(key);
    ASSERT_NE(first.lock, nullptr) << first.refusal;
    const std::filesystem::path file = CDeviceLock::FileFor(CDeviceLock::Directory(), key);
    EXPECT_TRUE(std::filesystem::exists(file));

    // A second open of the lock file is a second holder, in this process as in any other.
    const CDeviceLock::Attempt second = CDeviceLock::Acquire(key);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_TRUE(second.held);
    EXPECT_GT(second.holderPid, 0) << "the holder's process is named";
    EXPECT_NE(second.refusal.find("another loader is using it (process " +
                                  std::to_string(second.holderPid) + ")"),
              std::string::npos)
        << second.refusal;

    const CDeviceLock::Attempt other = CDeviceLock::Acquire(key + "-other");
    EXPECT_NE(other.lock, nullptr) << "another device has a lock of its own: " << other.refusal;

    first.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(file)) << "the file goes with the lock";
    const CDeviceLock::Attempt third = CDeviceLock::Acquire(key);
    EXPECT_NE(third.lock, nullptr) << third.refusal;
}

TEST(DeviceLock, FileNamesKeepOnlyPlainCharacters) {
    EXPECT_EQ(CDeviceLock::FileFor("/run", "/dev/hidraw3").filename().string(),
              "%2Fdev%2Fhidraw3.lock");
    EXPECT_EQ(CDeviceLock::FileFor("/run", "a b/../c\n").filename().string(),
              "a%20b%2F..%2Fc%0A.lock")
        << "no key can climb out of the folder or hide a line break";
}

TEST(TempFile, IsNewPrivateAndGoesWithItsObject) {
    const auto folder = TestFolder("temp");
    std::string error;
    std::filesystem::path path;
    {
        std::unique_ptr<CTempFile> file = CTempFile::Create(folder, "report-", ".json", error);
        ASSERT_NE(file, nullptr) << error;
        path = file->Path();
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_TRUE(path.filename().string().starts_with("report-"));
        EXPECT_TRUE(path.filename().string().ends_with(".json"));
#ifndef _WIN32  // Windows has no mode bits: the user's temporary folder's access list keeps it
        const auto permissions = std::filesystem::status(path).permissions();
        EXPECT_EQ(
            permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none)
            << "only this user may read it";
#endif
        ASSERT_TRUE(file->Write("partial", error)) << error;
        ASSERT_TRUE(file->Finish(error)) << error;
        EXPECT_EQ(ReadText(path), "partial");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(folder);
}

TEST(TempFile, MoveOverReplacesTheTargetWhole) {
    const auto folder = TestFolder("move");
    const auto target = folder / "report.json";
    std::ofstream(target) << "the earlier report";
    std::string error;
    {
        std::unique_ptr<CTempFile> file = CTempFile::Create(folder, ".report-", ".tmp", error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_TRUE(file->Write("half", error));
        EXPECT_EQ(ReadText(target), "the earlier report") << "untouched until the move";
    }
    EXPECT_EQ(ReadText(target), "the earlier report") << "a file given up leaves the target be";
    {
        std::unique_ptr<CTempFile> file = CTempFile::Create(folder, ".report-", ".tmp", error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_TRUE(file->Write("the new report", error));
        ASSERT_TRUE(file->MoveOver(target, error)) << error;
    }
    EXPECT_EQ(ReadText(target), "the new report") << "kept after its object went";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left beside it";
    std::filesystem::remove_all(folder);
}

// What is written into rather than replaced: the null device by its name on each system (on
// Windows a name std::filesystem takes for no file at all), never a file, a folder or nothing.
TEST(FileNames, TheNullDeviceIsADeviceAndFilesAndFoldersAreNot) {
    const auto folder = TestFolder("device");
    std::ofstream(folder / "file.json") << "{}";
#ifdef _WIN32
    EXPECT_TRUE(IsDevice(PathFromName("NUL")));
#else
    EXPECT_TRUE(IsDevice("/dev/null"));
#endif
    EXPECT_FALSE(IsDevice(folder / "file.json"));
    EXPECT_FALSE(IsDevice(folder));
    EXPECT_FALSE(IsDevice(folder / "missing.json"));
    std::filesystem::remove_all(folder);
}

TEST(UtcTime, WritesMillisecondsInUtc) {
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point epoch{};
    EXPECT_EQ(UtcTimestamp(epoch), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcTimestamp(epoch + milliseconds(1714566896789)), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(UtcTimestamp(epoch + milliseconds(951782400000)), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(UtcTimestamp(epoch - milliseconds(1)), "1969-12-31T23:59:59.999Z")
        << "before 1970 the milliseconds still count up within their second";
}

TEST(LogFile, NamesSayTheProgramTheTimeAndTheProcess) {
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1797429792417)};
    EXPECT_EQ(LogFileName("brenvo-flash", at, 4711), "brenvo-flash-20261216T140312Z-4711.log");
    EXPECT_EQ(LogFileName("brenvo-loader", at, 9, 2), "brenvo-loader-20261216T140312Z-9-2.log");

    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {"brenvo-flash-20261216T140312Z-4711.log", true},
        {"brenvo-loader-20261216T140312Z-9-2.log", true},
        {"brenvo-image-20261216T140312Z-1.log", false},       // not a program that logs
        {"brenvo-flash-20261216T140312Z-4711.log.1", false},  // a copy someone kept
        {"brenvo-flash-2026121T140312Z-1.log", false},
        {"brenvo-flash-20261216T140312Z-.log", false},
        {"brenvo-flash-20261216T140312Z-1-.log", false},
        {"brenvo-flash-latest.log", false},
        {"notes.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLogFileName(c.name), c.ours) << c.name;
    }
}

TEST(LogFile, IsNewWrittenAtOnceAndTheFolderKeepsTheNewest) {
    const auto folder = TestFolder("logs");
    const auto logs = folder / "state" / "logs";
    const auto at = std::chrono::system_clock::now();
    // Two older runs of the loader's, and files that are nobody's log.
    for (const char* name :
         {"brenvo-flash-20200101T000000Z-1.log", "brenvo-loader-20200101T000001Z-2.log",
          "notes.txt", "brenvo-flash-20200101T000000Z-3.log.bak"}) {
        std::filesystem::create_directories(logs);
        std::ofstream(logs / name) << "earlier";
    }
    std::string error;
    std::unique_ptr<CLogFile> first = CLogFile::Create(logs, "brenvo-flash", at, error, 3);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(IsLogFileName(first->Path().filename().string())) << first->Path();
    ASSERT_TRUE(first->Append("one line\n"));
    EXPECT_EQ(ReadText(first->Path()), "one line\n") << "on disk while the file is still open";

    // The same process in the same second: a name of its own, the first file left as it is.
    std::unique_ptr<CLogFile> second = CLogFile::Create(logs, "brenvo-flash", at, error, 3);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_NE(first->Path(), second->Path());
    EXPECT_TRUE(IsLogFileName(second->Path().filename().string())) << second->Path();
    EXPECT_EQ(ReadText(first->Path()), "one line\n");
    EXPECT_EQ(ReadText(second->Path()), "");

    // Four of ours after the second run: the oldest went, and nothing else.
    EXPECT_FALSE(std::filesystem::exists(logs / "brenvo-flash-20200101T000000Z-1.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "brenvo-loader-20200101T000001Z-2.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(logs / "brenvo-flash-20200101T000000Z-3.log.bak"));
    first.reset();
    second.reset();
    std::filesystem::remove_all(folder);
}

TEST(LogFile, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
    const auto folder = TestFolder("logs-blocked");
    std::ofstream(folder / "file") << "in the way";
    std::string error;
    EXPECT_EQ(CLogFile::Create(folder / "file" / "logs", "brenvo-flash",
                               std::chrono::system_clock::now(), error),
              nullptr);
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

// The tests run with the state folder below the build tree (tests/CMakeLists.txt), and the
// default follows it.
TEST(LogFile, TheDefaultFolderIsInTheUsersStateFolder) {
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
#else
    const char* variable = "XDG_STATE_HOME";
#endif
    const char* state = std::getenv(variable);
    ASSERT_NE(state, nullptr) << variable << " is set for every test";
    std::string error;
    EXPECT_EQ(DefaultLogDirectory(&error), std::filesystem::path(state) / "brenvo-loader" / "logs")
        << error;
}

}  // namespace
}  // namespace brenvo::platform
