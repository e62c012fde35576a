#include <gtest/gtest.h>

#include <cstdlib>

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
