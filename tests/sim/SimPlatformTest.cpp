// The simulated device as a HID platform: what the window and the command line see of it through
// the link. (That a window gone before the device hears no removal is a scenario of the fault
// matrix, tests/faults.)
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DeviceLock.h"
#include "HidLink.h"
#include "InterfaceList.h"
#include "ReferenceFrame.h"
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

// The simulated device's lock is this process's own: one holder at a time, and a second open, by
// a link or by anyone, is refused as another loader's would be, naming this process.
TEST(SimPlatform, ASecondOpenIsRefusedUntilTheHolderLetsGo) {
    SimConfig config;
    config.startInBootloader = true;
    auto device = CSimDevice::Create(config);
    auto holder = device->Open(device->Path(), nullptr);
    ASSERT_TRUE(holder);

    const std::string held =
        "another loader is using it (process " + std::to_string(platform::ThisProcessId()) + ")";
    hid::HidOpenFailure failure;
    EXPECT_EQ(device->Open(device->Path(), &failure), nullptr);
    EXPECT_TRUE(failure.inUse);
    EXPECT_EQ(failure.reason, held);
    hid::CHidLink link(device);
    EXPECT_FALSE(link.Open(DEVICE_VID, BOOTLOADER_PID, nullptr));
    EXPECT_TRUE(link.LastOpenFailure().inUse);
    EXPECT_EQ(link.LastOpenFailure().reason, held);

    holder.reset();
    EXPECT_TRUE(link.Open(DEVICE_VID, BOOTLOADER_PID, nullptr)) << link.LastOpenFailure().reason;
    EXPECT_EQ(device->Open(device->Path(), nullptr), nullptr) << "now the link holds it";
}

// A device that stops taking reports: the write that completes the request does not return until
// the fault's delay is over, and the device takes the request only then. The next one goes through.
TEST(SimPlatform, ABlockedWriteHoldsItsRequestForTheDelay) {
    SimConfig config;
    config.startInBootloader = true;
    config.faults = {{FaultKind::BLOCK_WRITES, CMD_VERSION, 1, 300ms}};
    auto device = CSimDevice::Create(config);
    const auto handle = device->Open(device->Path(), nullptr);
    ASSERT_TRUE(handle);
    std::uint8_t report[1 + hid::REPORT_DATA_SIZE];
    std::fill(std::begin(report), std::end(report), 0xFF);
    report[0] = 0;  // the report id
    const std::vector<std::uint8_t> frame = test::ReferenceFrame({CMD_VERSION});
    std::copy(frame.begin(), frame.end(), report + 1);

    const auto started = std::chrono::steady_clock::now();
    bool wrote = false;
    std::thread writer([&] { wrote = handle->WriteReport(report); });
    while (device->BlockedWrites() == 0 && std::chrono::steady_clock::now() - started < 5s) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(device->BlockedWrites(), 1);
    EXPECT_TRUE(device->Requests().empty()) << "taken while its write was still held";
    writer.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(device->Requests().size(), 1u);
    std::uint8_t reply[hid::REPORT_DATA_SIZE];
    EXPECT_EQ(handle->ReadReport(reply, 1000ms), static_cast<int>(hid::REPORT_DATA_SIZE));

    EXPECT_TRUE(handle->WriteReport(report)) << "the second request is not held";
    EXPECT_EQ(device->Requests().size(), 2u);
    EXPECT_EQ(device->BlockedWrites(), 0);
}

}  // namespace
}  // namespace brenvo::sim
