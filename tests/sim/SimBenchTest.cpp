// Several simulated devices on one host: what a loader following one device by its port relies on.
#include <gtest/gtest.h>

#include <set>

#include "HidLink.h"
#include "IntelHex.h"
#include "ReferenceFrame.h"
#include "SimBench.h"

namespace brenvo::sim {
namespace {

using namespace std::chrono_literals;

// Puts one device through the jump without a loader engine. A failed ASSERT leaves only this
// helper, so the calling test goes on and also fails on its later checks.
void SendEnterBoot(CSimBench& bench, const std::string& port) {
    hid::CHidLink link(bench.Device(port));
    ASSERT_TRUE(link.Open(DEVICE_VID, APP_MODE_PID, nullptr, port));
    Bytes request = {CMD_ENTER_BOOT, 0, 0, 0, 0};
    const std::uint32_t guard = ENTER_BOOT_GUARD;
    for (int i = 0; i < 4; ++i) {
        // The guard follows the command byte, lowest byte first: 0x12345678 would go out as 78 56
        // 34 12.
        request[1 + i] = static_cast<std::uint8_t>(guard >> (8 * i));
    }
    const Bytes frame = test::ReferenceFrame(request);
    link.WriteReports(frame.data(), static_cast<int>(frame.size()));
}

TEST(SimBench, EachDeviceKeepsItsPortAcrossTheJumpUnderANewPath) {
    auto bench = CSimBench::Of({SimConfig{.port = "sim-1"}, SimConfig{.port = "sim-2"}});
    const auto before = bench->Enumerate();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].port, "sim-1");
    EXPECT_EQ(before[1].port, "sim-2");
    EXPECT_NE(before[0].path, before[1].path);

    SendEnterBoot(*bench, "sim-2");
    // Nothing waits between the jump and this listing, so the test needs the default configuration
    // to bring the device back at once.
    const auto after = bench->Enumerate();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].path, before[0].path) << "the other device did not move";
    EXPECT_EQ(after[1].productId, BOOTLOADER_PID);
    EXPECT_EQ(after[1].port, "sim-2");
    EXPECT_NE(after[1].path, before[1].path);
    EXPECT_NE(after[1].path, before[0].path) << "paths stay unique across the bench";

    hid::CHidLink link(bench);
    // A bootloader is present on the bench, but at sim-2. Opening by port must fail here and not
    // fall back to the device that happens to match the product id.
    EXPECT_FALSE(link.Open(DEVICE_VID, BOOTLOADER_PID, nullptr, "sim-1"));
    ASSERT_TRUE(link.Open(DEVICE_VID, BOOTLOADER_PID, nullptr, "sim-2"));
    EXPECT_TRUE(link.IsDevicePath(after[1].path.c_str()));
}

// A process that builds the bench for one of its devices sees that device exactly as a process
// with the whole bench does; the seed decides the order in which the bootloaders come back.
TEST(SimBench, ADeviceDependsOnlyOnTheSeedAndItsPlace) {
    SimBenchConfig four{.devices = 4, .seed = 7, .delaySpread = 1000ms};
    // Places count from 1 like the port names, so this fault belongs to place 3 and must not show
    // up at place 2.
    four.faultsByPort["sim-3"] = {{FaultKind::NO_REPLY, CMD_ERASE}};
    SimBenchConfig two = four;
    two.devices = 2;
    EXPECT_EQ(BenchDeviceConfig(four, 2).timing.reenumerationDelay,
              BenchDeviceConfig(two, 2).timing.reenumerationDelay);
    EXPECT_EQ(BenchDeviceConfig(four, 3).faults.size(), 1u);
    EXPECT_TRUE(BenchDeviceConfig(four, 2).faults.empty()) << "a fault aimed at sim-3 only";
    EXPECT_EQ(BenchDeviceConfig(four, 3).serialWord2, 3u) << "each device has its own serial";

    // Collects the outcomes of the comparison, so it reaches size 2 only if both orders occur. The
    // seeds are fixed at 1 to 20, which keeps the result the same on each run.
    std::set<bool> firstComesBackFirst;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        four.seed = seed;
        const auto delay1 = BenchDeviceConfig(four, 1).timing.reenumerationDelay;
        const auto delay2 = BenchDeviceConfig(four, 2).timing.reenumerationDelay;
        EXPECT_LE(delay1, 1000ms);
        firstComesBackFirst.insert(delay1 < delay2);
    }
    EXPECT_EQ(firstComesBackFirst.size(), 2u) << "some seeds bring sim-2 back first";
}

TEST(SimBench, APreloadedDeviceHoldsTheImageBeforeAnyoneProgramsIt) {
    // The data record holds only the lower 16 bits of its address, so the extended address record
    // must come first to place it at 0x1D008000.
    Bytes records = HexRecord{HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}, 0}.Binary();
    const Bytes data = HexRecord{HEX_DATA, 0x8000, {1, 2, 3}, 0}.Binary();
    records.insert(records.end(), data.begin(), data.end());
    SimBenchConfig config{.devices = 2};
    // The base configuration is shared by the devices of the bench, so each one is expected to
    // start with the same bytes.
    config.base.preloadRecords = records;
    auto bench = CSimBench::Create(config);
    for (const auto& device : bench->Devices()) {
        EXPECT_TRUE(device->PreloadAccepted());
        EXPECT_EQ(device->Flash()[0x8000], 1);
        EXPECT_EQ(device->Flash()[0x8002], 3);
    }

    config.base.preloadRecords = HexRecord{HEX_DATA, 0x0000, {1}, 0}.Binary();  // boot region
    // A refused preload does not keep the device from being created; the caller has to ask
    // PreloadAccepted to learn of it.
    const auto refused = CSimDevice::Create(BenchDeviceConfig(config, 1));
    EXPECT_FALSE(refused->PreloadAccepted());
}

}  // namespace
}  // namespace brenvo::sim
