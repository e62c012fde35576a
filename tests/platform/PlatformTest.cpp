// The platform seams as every system has them: the lock that keeps a second loader off a device,
// private temporary files, and the reports' UTC time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "DeviceLock.h"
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
        const auto permissions = std::filesystem::status(path).permissions();
        EXPECT_EQ(
            permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none)
            << "only this user may read it";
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

TEST(UtcTime, WritesMillisecondsInUtc) {
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point epoch{};
    EXPECT_EQ(UtcTimestamp(epoch), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcTimestamp(epoch + milliseconds(1714566896789)), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(UtcTimestamp(epoch + milliseconds(951782400000)), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(UtcTimestamp(epoch - milliseconds(1)), "1969-12-31T23:59:59.999Z")
        << "before 1970 the milliseconds still count up within their second";
}

}  // namespace
}  // namespace brenvo::platform
