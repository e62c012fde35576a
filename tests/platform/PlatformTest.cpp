// The platform seams as every system has them: the lock that keeps a second loader off a device,
// private temporary files, the reports' UTC time, and the runs' log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// A file stands in for the device: on Linux the lock is flock on whatever inode the path names,
// on Windows a kernel object named after the path.
TEST(DeviceLock, ASecondHolderInThisProcessIsRefusedAndNamedUntilTheFirstLetsGo) {
    const auto folder = TestFolder("lock");
    const std::filesystem::path device = folder / "hidraw3";
    const std::filesystem::path other = folder / "hidraw4";
    std::ofstream(device).put('\0');
    std::ofstream(other).put('\0');

    CDeviceLock::Attempt first = CDeviceLock::Acquire(device.string());
    ASSERT_NE(first.lock, nullptr) << first.refusal;

    // Another open of the device in this very process is a second holder: a worker left with an
    // old device object must keep a new open of the same device out.
    const CDeviceLock::Attempt second = CDeviceLock::Acquire(device.string());
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_TRUE(second.held);
    EXPECT_EQ(second.holderPid, ThisProcessId());
    EXPECT_EQ(second.holderName, "platform_test") << "the holder's program is named";
    EXPECT_EQ(second.refusal,
              "this loader itself still holds it: an earlier connection to it has not let go yet")
        << "no other loader to look for";

    const CDeviceLock::Attempt beside = CDeviceLock::Acquire(other.string());
    EXPECT_NE(beside.lock, nullptr) << "another device has a lock of its own: " << beside.refusal;

    first.lock.reset();
    const CDeviceLock::Attempt third = CDeviceLock::Acquire(device.string());
    EXPECT_NE(third.lock, nullptr) << "let go with its object: " << third.refusal;
    std::filesystem::remove_all(folder);
}

TEST(DeviceLock, TheRefusalSaysAsMuchOfTheHolderAsIsKnown) {
    EXPECT_EQ(HeldRefusal(0, {}), "another loader is using it");
    EXPECT_EQ(HeldRefusal(0, "brenvo-flash"), "another loader is using it")
        << "a name without its process names nobody";
    EXPECT_EQ(HeldRefusal(4711, {}), "another loader is using it (process 4711)");
    EXPECT_EQ(HeldRefusal(4711, "brenvo-flash"),
              "another loader is using it (process 4711, brenvo-flash)");
}

TEST(DeviceLock, WindowsObjectNamesAreOnePerDeviceAndStayInTheirNamespace) {
    const std::string path =
        "\\\\?\\hid#vid_04d8&pid_003c#7&2f1c3a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::string name = DeviceLockObjectName(path);
    EXPECT_EQ(name,
              "brenvo-loader-lock-hid#vid_04d8&pid_003c#7&2f1c3a&0&0000#"
              "{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(
        DeviceLockObjectName(
            "\\\\?\\HID#VID_04D8&PID_003C#7&2F1C3A&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"),
        name)
        << "the system spells one interface path in either case";
    EXPECT_EQ(DeviceLockObjectName(path.substr(4)), name) << "with or without the \\\\?\\ prefix";
    EXPECT_NE(DeviceLockObjectName("\\\\?\\hid#vid_04d8&pid_003c#7&2f1c3a&0&0001#{x}"),
              DeviceLockObjectName("\\\\?\\hid#vid_04d8&pid_003c#7&2f1c3a&0&0000#{x}"));
    EXPECT_EQ(DeviceLockObjectName("a\\b\\c").find('\\'), std::string::npos)
        << "a backslash would name a level of the object namespace";

    // Two long paths that differ only at their end keep apart, and stay short enough for an
    // object name (MAX_PATH with the namespace and the holder note's suffix).
    const std::string longStart(300, 'x');
    const std::string one = DeviceLockObjectName(longStart + "1");
    const std::string two = DeviceLockObjectName(longStart + "2");
    EXPECT_NE(one, two);
    EXPECT_LE(one.size(), 220u);
    EXPECT_EQ(one, DeviceLockObjectName(longStart + "1")) << "the same path, the same name";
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
