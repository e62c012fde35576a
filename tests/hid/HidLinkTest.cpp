#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "HidLink.h"
#include "MemoryHidPlatform.h"

namespace brenvo::hid {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t VID = 0x04D8;
constexpr std::uint16_t APP = 0xF343;
constexpr std::uint16_t BOOT = 0x003C;

struct Notices {
    std::mutex mutex;
    std::vector<std::pair<unsigned, std::string>> seen;
    RemovalReceiver Receiver() {
        return [this](unsigned code, const std::string& path) {
            std::lock_guard lock(mutex);
            seen.emplace_back(code, path);
        };
    }
};

class Link : public ::testing::Test {
protected:
    Link() : platform(std::make_shared<CMemoryHidPlatform>()), link(platform) {}

    std::shared_ptr<CMemoryHidPlatform> platform;
    CHidLink link;
    Notices notices;
};

TEST_F(Link, WriteReportsCutsRunsIntoPaddedReports) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::vector<std::uint8_t> run(1000);
    for (std::size_t i = 0; i < run.size(); ++i) {
        run[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    struct {
        const char* name;
        int length;
        std::size_t reports;
        std::size_t lastDataBytes;
    } cases[] = {
        {"nothing", 0, 0, 0},   {"negative", -5, 0, 0},
        {"one_byte", 1, 1, 1},  {"exactly_one_report", 64, 1, 64},
        {"one_past", 65, 2, 1}, {"largest_frame", 1000, 16, 40},
    };
    for (const auto& c : cases) {
        platform->ClearWritten("/dev/hidraw3");
        link.WriteReports(run.data(), c.length);
        const auto written = platform->Written("/dev/hidraw3");
        ASSERT_EQ(written.size(), c.reports) << c.name;
        for (std::size_t k = 0; k < written.size(); ++k) {
            ASSERT_EQ(written[k].size(), REPORT_SIZE) << c.name;
            EXPECT_EQ(written[k][0], 0) << c.name << ": report id of report " << k;
            const std::size_t dataBytes = k + 1 == written.size() ? c.lastDataBytes : 64;
            for (std::size_t i = 0; i < 64; ++i) {
                const std::uint8_t expected = i < dataBytes ? run[k * 64 + i] : 0xFF;
                ASSERT_EQ(written[k][1 + i], expected)
                    << c.name << ": report " << k << " byte " << i;
            }
        }
    }
}

TEST_F(Link, NothingIsWrittenOrReadWhileClosed) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    const std::uint8_t frame[] = {1, 2, 3};
    link.WriteReports(frame, 3);
    std::uint8_t report[64];
    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(50)) << "returns at once";
    EXPECT_TRUE(platform->Written("/dev/hidraw3").empty());
}

TEST_F(Link, ReadReportGivesAPendingReportOrWaitsOutTheTimeout) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::vector<std::uint8_t> data(64);
    data[0] = 0x01;
    data[63] = 0x04;
    platform->QueueInput("/dev/hidraw3", data);
    std::uint8_t report[64] = {};
    ASSERT_EQ(link.ReadReport(report), 64);
    EXPECT_EQ(std::vector<std::uint8_t>(report, report + 64), data);

    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0) << "a silent device";
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST_F(Link, ReadFromAGoneDeviceKeepsThePaceOfATimeout) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    platform->Unplug("/dev/hidraw3");
    std::uint8_t report[64];
    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(90))
        << "no spinning on a dead handle";
    EXPECT_TRUE(link.IsOpen()) << "the link notices nothing by itself";
}

TEST_F(Link, OpenTakesTheFirstOpenableMatchInEnumerationOrder) {
    platform->Plug("/dev/hidraw0", 0x046D, 0xC077);  // a mouse
    platform->Plug("/dev/hidraw1", VID, BOOT, /*openable=*/false);
    platform->Plug("/dev/hidraw2", VID, BOOT);
    platform->Plug("/dev/hidraw3", VID, BOOT);

    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver())) << "no device has these ids";
    EXPECT_FALSE(link.IsOpen());

    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_TRUE(link.IsDevicePath("/dev/hidraw2"))
        << "the unopenable one is skipped, the later twin never opened";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw1"), 0);
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw3"), 0);

    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver()));
    EXPECT_FALSE(link.IsOpen())
        << "a new search clears the flag even though the device is still there";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw2"), 0) << "the replaced device was released";
}

TEST_F(Link, UnavailablePlatformFindsNothing) {
    platform->Plug("/dev/hidraw2", VID, BOOT);
    platform->SetAvailable(false);
    EXPECT_FALSE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(Link, DevicePathComparison) {
    EXPECT_TRUE(link.IsDevicePath("")) << "before any match only an empty name matches";
    EXPECT_TRUE(link.IsDevicePath(nullptr));
    EXPECT_FALSE(link.IsDevicePath("/dev/hidraw2"));

    const std::string longPath =
        "\\\\?\\HID#VID_04D8&PID_003C#" + std::string(600, 'a') + "#{4d1e55b2}";
    platform->Plug(longPath, VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::string upper = longPath;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(link.IsDevicePath(upper.c_str()))
        << "letter case does not matter; long paths are kept whole";
    EXPECT_FALSE(link.IsDevicePath(longPath.substr(0, 100).c_str()));

    link.Close();
    EXPECT_TRUE(link.IsDevicePath(longPath.c_str())) << "the path survives Close";
    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver()));
    EXPECT_TRUE(link.IsDevicePath(longPath.c_str())) << "and a search that matched nothing";
}

TEST_F(Link, RemovalNoticesFollowTheOpenDevice) {
    platform->Plug("/dev/hidraw4", VID, APP);
    platform->Plug("/dev/hidraw5", 0x1234, 0x5678);
    ASSERT_TRUE(link.Open(VID, APP, notices.Receiver()));
    platform->Notify("/dev/hidraw4", DEVICE_QUERY_REMOVE);
    platform->Unplug("/dev/hidraw5");
    ASSERT_EQ(notices.seen.size(), 2u) << "every HID interface's removal reaches the receiver";
    EXPECT_EQ(notices.seen[0], std::make_pair(DEVICE_QUERY_REMOVE, std::string("/dev/hidraw4")));
    EXPECT_EQ(notices.seen[1], std::make_pair(DEVICE_REMOVE_COMPLETE, std::string("/dev/hidraw5")));

    // A failed search keeps the subscription (the last matched path still counts), Close while
    // closed leaves it alone, and only Close of an open link cancels it.
    EXPECT_FALSE(link.Open(VID, BOOT, notices.Receiver()));
    link.Close();
    platform->Notify("/dev/hidraw4", DEVICE_REMOVE_COMPLETE);
    EXPECT_EQ(notices.seen.size(), 3u);

    ASSERT_TRUE(link.Open(VID, APP, notices.Receiver()));
    link.Close();
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw4"), 0) << "Close releases the device";
    platform->Unplug("/dev/hidraw4");
    EXPECT_EQ(notices.seen.size(), 3u) << "no notices after Close";
}

TEST_F(Link, ReplacingADeviceNeverPullsItFromUnderAWorker) {
    platform->Plug("/dev/hidraw6", VID, APP);
    platform->Plug("/dev/hidraw7", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, APP, notices.Receiver()));
    platform->BlockWrites("/dev/hidraw6", true);
    const std::uint8_t frame[] = {0x01, 0x06, 0x04};
    std::thread worker([&] { link.WriteReports(frame, sizeof frame); });
    while (platform->BlockedWrites("/dev/hidraw6") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw6"), 1) << "still held by the write in progress";
    platform->BlockWrites("/dev/hidraw6", false);
    worker.join();
    EXPECT_EQ(platform->Written("/dev/hidraw6").size(), 1u)
        << "the write finished on a valid device";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw6"), 0) << "and released it";
}

}  // namespace
}  // namespace brenvo::hid
