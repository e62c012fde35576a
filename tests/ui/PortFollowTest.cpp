// Several devices on one host: the supervisor pinned to a port follows that one device from
// application mode into its bootloader, whichever bootloader shows up first; unpinned, it takes
// the first device as with one, and says which one it took among which.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeView.h"
#include "HidLink.h"
#include "ReferenceFrame.h"
#include "SimBench.h"

namespace brenvo::ui::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using sim::CSimBench;
using sim::SimConfig;

int RequestsOf(const sim::CSimDevice& device, std::uint8_t code) {
    const auto requests = device.Requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Bytes& r) { return r[0] == code; }));
}

// Another loader's CMD_ENTER_BOOT to the device on `port`.
void SendEnterBoot(CSimBench& bench, const std::string& port) {
    hid::CHidLink link(bench.Device(port));
    ASSERT_TRUE(link.Open(DEVICE_VID, APP_MODE_PID, nullptr, port));
    Bytes request = {CMD_ENTER_BOOT, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        request[1 + i] = static_cast<std::uint8_t>(ENTER_BOOT_GUARD >> (8 * i));
    }
    const Bytes frame = brenvo::test::ReferenceFrame(request);
    link.WriteReports(frame.data(), static_cast<int>(frame.size()));
}

// Both devices start in application mode. The other one is sent into its bootloader (by another
// loader) and is back at once; the pinned one takes its time. A supervisor that took the first
// bootloader it saw would connect to the other device.
TEST(PortFollow, APinnedSupervisorWaitsForItsOwnBootloader) {
    for (const int pinned : {1, 2}) {
        const int other = 3 - pinned;
        std::vector<SimConfig> configs(2);
        for (int index = 1; index <= 2; ++index) {
            configs[index - 1].port = sim::BenchPort(index);
            configs[index - 1].serialWord2 = static_cast<std::uint32_t>(index);
            configs[index - 1].timing.reenumerationDelay = index == pinned ? 400ms : 0ms;
        }
        auto bench = CSimBench::Of(configs);
        const auto pinnedDevice = bench->Device(sim::BenchPort(pinned));
        const auto otherDevice = bench->Device(sim::BenchPort(other));
        SendEnterBoot(*bench, sim::BenchPort(other));
        ASSERT_EQ(otherDevice->Mode(), sim::SimMode::BOOTLOADER);

        Rig rig(bench);
        rig.core.SetPort(sim::BenchPort(pinned));
        ASSERT_TRUE(rig.Connect()) << "pinned to sim-" << pinned;
        const Lines& lines = rig.observer.log;
        EXPECT_EQ(lines[1], "Using only the device on port sim-" + std::to_string(pinned));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Device serial number: abc-" + std::to_string(pinned)),
                  lines.end())
            << "connected to the pinned device";
        EXPECT_EQ(RequestsOf(*pinnedDevice, CMD_ENTER_BOOT), 1);
        EXPECT_GE(RequestsOf(*pinnedDevice, CMD_VERSION), 1);
        EXPECT_EQ(otherDevice->Requests().size(), 1u)
            << "nothing but the other loader's own request reached the other device";
        EXPECT_EQ(rig.core.Engine().LastMatchedPort(), sim::BenchPort(pinned));
    }
}

TEST(PortFollow, UnpinnedTheFirstDeviceIsTakenAndTheOthersAreNamedOnce) {
    auto bench = CSimBench::Of({SimConfig{.port = "sim-1"}, SimConfig{.port = "sim-2"}});
    Rig rig(bench);
    ASSERT_TRUE(rig.Connect());
    const Lines& lines = rig.observer.log;
    const std::string several =
        "Several devices present (port sim-1, port sim-2): taking the one on port sim-1; start "
        "with --port PORT to choose";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), several), 1)
        << "once, although the bootloader was taken among them too";
    EXPECT_EQ(lines[1], several) << "before anything is done to the device";
    EXPECT_EQ(RequestsOf(*bench->Device("sim-2"), CMD_ENTER_BOOT), 0);

    Rig alone(sim::CSimDevice::Create());
    ASSERT_TRUE(alone.Connect());
    for (const std::string& line : alone.view.Lines()) {
        EXPECT_EQ(line.find("Several"), std::string::npos) << "one device: " << line;
    }
}

}  // namespace
}  // namespace brenvo::ui::test
