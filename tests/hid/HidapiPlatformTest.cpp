#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "HidLink.h"
#include "HidapiPlatform.h"

namespace brenvo::hid {
namespace {

constexpr std::uint16_t VID = 0x04D8;
constexpr std::uint16_t APP = 0xF343;
constexpr std::uint16_t BOOT = 0x003C;

bool DevicePresent(IHidPlatform& platform) {
    for (const auto& info : platform.Enumerate()) {
        if (info.vendorId == VID && (info.productId == APP || info.productId == BOOT)) {
            return true;
        }
    }
    return false;
}

TEST(Hidapi, WithoutTheDeviceEveryCallBehaves) {
    auto platform = MakeHidapiPlatform();
    if (DevicePresent(*platform)) {
        GTEST_SKIP() << "a Brenvo device is plugged in; this test is about a machine without one";
    }
    CHidLink link(platform);
    bool notified = false;
    EXPECT_FALSE(link.Open(VID, APP, [&](unsigned, const std::string&) { notified = true; }));
    EXPECT_FALSE(link.Open(VID, BOOT, nullptr));
    EXPECT_FALSE(link.IsOpen());
    std::uint8_t report[64];
    EXPECT_EQ(link.ReadReport(report), 0);
    const std::uint8_t frame[] = {1, 5, 0xA5, 0x50, 4};
    link.WriteReports(frame, sizeof frame);
    link.Close();

    // Subscribing starts the removal watcher; unsubscribing and destruction stop it cleanly.
    const std::uint64_t token = platform->Subscribe([](unsigned, const std::string&) {});
    EXPECT_NE(token, 0u);
    platform->Unsubscribe(token);
    EXPECT_FALSE(notified);
}

TEST(Hidapi, WithoutUdevRemovalsAreSeenByWatchingTheDeviceDirectory) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("brenvo-dev-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "hidraw3").put('\0');
    std::ofstream(directory / "hidraw4").put('\0');
    std::ofstream(directory / "tty0").put('\0');
    auto platform = MakeHidapiPlatform({directory.string(), /*preferUdev=*/false});

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> seen;
    const std::uint64_t token = platform->Subscribe([&](unsigned code, const std::string& path) {
        std::lock_guard lock(mutex);
        seen.emplace_back(code, path);
        changed.notify_all();
    });
    std::filesystem::remove(directory / "hidraw4");
    std::filesystem::remove(directory / "tty0");
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); });
        ASSERT_EQ(seen.size(), 1u) << "only the hidraw node that went away";
        EXPECT_EQ(seen[0],
                  std::make_pair(DEVICE_REMOVE_COMPLETE, (directory / "hidraw4").string()));
    }
    platform->Unsubscribe(token);
    std::filesystem::remove(directory / "hidraw3");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), 1u) << "nothing after Unsubscribe";
    }
    std::filesystem::remove_all(directory);
}

TEST(Hidapi, RealDeviceAnswersTheOpen) {
    if (std::getenv("BRENVO_HARDWARE_TESTS") == nullptr) {
        GTEST_SKIP() << "needs a Brenvo device plugged in; set BRENVO_HARDWARE_TESTS=1 to run it";
    }
    auto platform = MakeHidapiPlatform();
    ASSERT_TRUE(platform->IsAvailable());
    CHidLink link(platform);
    const bool opened = link.Open(VID, BOOT, nullptr) || link.Open(VID, APP, nullptr);
    ASSERT_TRUE(opened) << "no Brenvo device found (is the udev rule installed?)";
    EXPECT_FALSE(link.LastMatchedPath().empty());
    link.Close();
}

}  // namespace
}  // namespace brenvo::hid
