// Several devices on one host: the supervisor pinned to a port follows that one device from
// application mode into its bootloader, whichever bootloader shows up first; unpinned, it takes
// the first device as with one, says which one it took among which, and then follows the one it
// sent into its bootloader as far as anything tells it apart.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeView.h"
#include "HidLink.h"
#include "LogTexts.h"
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

// Every line the core logged, for a connection that did not come.
std::string LogOf(const Rig& rig) {
    std::string text;
    for (const std::string& line : rig.observer.log) {
        text += line + "\n";
    }
    return text;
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
        ASSERT_TRUE(rig.Connect()) << "pinned to sim-" << pinned << ":\n" << LogOf(rig);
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

    const auto device = sim::CSimDevice::Create();
    Rig alone(device);
    ASSERT_TRUE(alone.Connect()) << "alone: the device is in mode "
                                 << static_cast<int>(device->Mode()) << " after "
                                 << device->Requests().size() << " request(s):\n"
                                 << LogOf(alone);
    for (const std::string& line : alone.view.Lines()) {
        EXPECT_EQ(line.find("Several"), std::string::npos) << "one device: " << line;
    }
}

// Unpinned, the device sent into its bootloader is followed by what tells it apart: its port, or
// where ports are unknown its serial-number string. Another device appears in its bootloader at
// the hand-over, first in enumeration order, while the sent one takes its time to come back.
TEST(PortFollow, UnpinnedTheSentDeviceIsFollowedAndALateBootloaderIsLeftAlone) {
    struct {
        const char* name;
        std::string ports[2];
        std::string serials[2];
        std::string otherPlace;
        std::string sentPlace;
    } rows[] = {
        {"by_port", {"sim-1", "sim-2"}, {"", ""}, "port sim-1", "port sim-2"},
        {"by_port_though_serials_agree",
         {"sim-1", "sim-2"},
         {"S", "S"},
         "port sim-1",
         "port sim-2"},
        {"by_serial_without_ports", {"", ""}, {"SN-A", "SN-B"}, "", "serial number SN-B"},
    };
    for (const auto& row : rows) {
        std::vector<SimConfig> configs(2);
        for (int i = 0; i < 2; ++i) {
            configs[i].port = row.ports[i];
            configs[i].serialNumber = row.serials[i];
            configs[i].serialWord2 = static_cast<std::uint32_t>(i + 1);
        }
        configs[0].appearsAtHandOver = true;
        configs[0].startInBootloader = true;
        configs[1].timing.reenumerationDelay = 400ms;
        auto bench = CSimBench::Of(configs);
        const auto late = bench->Devices()[0];
        const auto sent = bench->Devices()[1];

        Rig rig(bench);
        ASSERT_TRUE(rig.Connect()) << row.name << ":\n" << LogOf(rig);
        const Lines& lines = rig.observer.log;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Device serial number: abc-2"), lines.end())
            << row.name << ": connected to the device it sent";
        EXPECT_EQ(late->Mode(), sim::SimMode::BOOTLOADER) << row.name << ": it did appear";
        EXPECT_TRUE(late->Requests().empty()) << row.name << ": nothing reached the late one";
        EXPECT_EQ(RequestsOf(*sent, CMD_ENTER_BOOT), 1) << row.name;
        const std::string otherPlace = row.otherPlace.empty() ? late->Path() : row.otherPlace;
        const std::string leftAlone = "Another device's bootloader is on " + otherPlace +
                                      ": left alone; waiting for the one sent into its "
                                      "bootloader (" +
                                      row.sentPlace + ")";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), leftAlone), 1)
            << row.name << ": named once, though seen at several ticks";
    }
}

// Unpinned, with neither ports nor serial numbers: the device sent into its bootloader looks like
// any other bootloader. With another device about, nothing is taken; alone, it is taken as ever.
TEST(PortFollow, UnpinnedWithNothingToTellDevicesApartNoBootloaderIsGuessed) {
    std::vector<SimConfig> configs(2);
    for (SimConfig& config : configs) {
        config.port.clear();
    }
    configs[1].startInBootloader = true;
    auto bench = CSimBench::Of(configs);
    Rig rig(bench);
    rig.core.OnInitDialog();
    for (int tick = 0; tick < 8; ++tick) {
        rig.Tick();
        rig.PumpUntil([] { return false; }, 0, 100ms);
    }
    EXPECT_FALSE(rig.core.IsConnected());
    const Lines& lines = rig.observer.log;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(TEXT_BOOTLOADER_FOUND)), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(TEXT_UNDECIDED_BOOTLOADER)), 1);
    for (const auto& device : bench->Devices()) {
        EXPECT_EQ(device->Mode(), sim::SimMode::BOOTLOADER);
        EXPECT_EQ(RequestsOf(*device, CMD_VERSION), 0) << "no bootloader was taken";
    }

    SimConfig alone;
    alone.port.clear();
    Rig single(CSimBench::Of({alone}));
    ASSERT_TRUE(single.Connect());
    EXPECT_EQ(std::count(single.observer.log.begin(), single.observer.log.end(),
                         std::string(TEXT_UNDECIDED_BOOTLOADER)),
              0);
}

}  // namespace
}  // namespace brenvo::ui::test
