// The simulated device as a HID platform: what the window and the command line see of it through
// the link, and that a receiver's owner can go before the device does.
#include <gtest/gtest.h>

#include "HidLink.h"
#include "InterfaceList.h"
#include "LoaderSession.h"
#include "SimDevice.h"

namespace brenvo::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimPlatform, ADeviceThatCannotBeOpenedIsToldFromNoDevice) {
    SimConfig config;
    config.openFailure = "Permission denied";
    auto device = CSimDevice::Create(config);
    hid::CHidLink link(device);

    EXPECT_FALSE(link.Open(DEVICE_VID, BOOTLOADER_PID, nullptr));
    EXPECT_TRUE(link.LastOpenFailure().path.empty()) << "no bootloader present: nothing refused";

    EXPECT_FALSE(link.Open(DEVICE_VID, APP_MODE_PID, nullptr));
    EXPECT_EQ(link.LastOpenFailure().path, device->Path());
    EXPECT_EQ(link.LastOpenFailure().reason, "Permission denied");

    const auto listed = hid::ListInterfaces(*device, DEVICE_VID, {APP_MODE_PID, BOOTLOADER_PID});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].info.productId, APP_MODE_PID);
    EXPECT_FALSE(listed[0].openable);
    EXPECT_EQ(listed[0].failure, "Permission denied");
}

// The session's receiver captures the session. Its search ends without a bootloader (the guard is
// wrong, so the device stays in application mode); the session goes, the engine and the device
// stay, and then the device is unplugged. Under AddressSanitizer a receiver still subscribed is a
// heap-use-after-free.
TEST(SimPlatform, ASessionThatIsGoneHearsNoRemoval) {
    SimConfig config;
    config.enterBootGuard = ENTER_BOOT_GUARD ^ 1;
    auto device = CSimDevice::Create(config);
    CLoaderEngine engine(device);
    {
        CLoaderSession session(engine, [](const std::string&) {});
        EXPECT_FALSE(session.Connect(800ms));
        EXPECT_TRUE(session.RemovedPaths().empty()) << "the device never left";
    }
    device->Unplug();
    EXPECT_EQ(device->Mode(), SimMode::ABSENT);
}

}  // namespace
}  // namespace brenvo::sim
