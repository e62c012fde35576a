// The window core end to end: the supervisor and the operations against the simulated device (and
// the in-memory platform where two devices or a silent one are needed), with the engine's real
// worker, explicit ticks and the hand-moved clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "FakeView.h"
#include "FileRead.h"
#include "FlashMap.h"
#include "ImageBuilder.h"
#include "ImageBytes.h"
#include "LittleEndian.h"
#include "LogTexts.h"
#include "MemoryHidPlatform.h"
#include "SimDevice.h"

namespace brenvo::ui::test {
namespace {

using Lines = std::vector<std::string>;
using sim::CSimDevice;
using sim::FaultKind;
using sim::SimConfig;
const Lines ALL = {"Program",         "Load File",       "Erase",
                   "Verify",          "Run Application", "Erase-Program-Verify",
                   "Firmware Version"};
const Lines CONNECT_LINES = {"BOOTLOADER connected", "Device serial number: abc-1",
                             "Bootloader version: 1.10"};

struct SimRig : Rig {
    explicit SimRig(SimConfig config = {}) : SimRig(CSimDevice::Create(std::move(config))) {}
    explicit SimRig(std::shared_ptr<CSimDevice> d) : Rig(d), device(std::move(d)) {}
    int RequestsOf(std::uint8_t code) const {
        int count = 0;
        for (const auto& request : device->Requests()) {
            count += request[0] == code;
        }
        return count;
    }
    void LoadSample() {
        view.chooser = brenvo::test::CTestChooser::Path(BRENVO_SAMPLE_IMAGE);
        core.OnLoadFile();
    }
    std::shared_ptr<CSimDevice> device;
};

std::map<std::uint32_t, std::uint8_t> SampleMemory() {
    std::ifstream in(BRENVO_SAMPLE_HEX);
    const HexResult hex = ParseIntelHex(in);
    EXPECT_TRUE(hex.ok) << hex.error;
    return hex.file.Memory();
}

// A platform whose devices' reads wait while the test holds them: a worker kept from running (as
// on a busy machine) between arming a request and writing it.
class HeldReadsPlatform final : public hid::IHidPlatform {
public:
    explicit HeldReadsPlatform(std::shared_ptr<hid::IHidPlatform> inner)
        : m_inner(std::move(inner)) {}
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_released.notify_all();
    }

    bool IsAvailable() const override { return m_inner->IsAvailable(); }
    std::vector<hid::HidInterfaceInfo> Enumerate() override { return m_inner->Enumerate(); }
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override {
        auto device = m_inner->Open(path, failure);
        return device ? std::make_shared<Device>(std::move(device), *this) : nullptr;
    }
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override {
        return m_inner->Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_inner->Unsubscribe(token); }

private:
    class Device final : public hid::IHidDevice {
    public:
        Device(std::shared_ptr<hid::IHidDevice> inner, HeldReadsPlatform& platform)
            : m_inner(std::move(inner)), m_platform(platform) {}
        int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
            {
                std::unique_lock<std::mutex> lock(m_platform.m_mutex);
                m_platform.m_released.wait(lock, [this] { return !m_platform.m_held; });
            }
            return m_inner->ReadReport(data, timeout);
        }
        bool WriteReport(const std::uint8_t* report) override {
            return m_inner->WriteReport(report);
        }

    private:
        std::shared_ptr<hid::IHidDevice> m_inner;
        HeldReadsPlatform& m_platform;
    };

    std::shared_ptr<hid::IHidPlatform> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = true;
};

// The worker writes CMD_ENTER_BOOT on its own thread. Should it not have run by the end of the
// pause, the application-mode device is kept open until it has: a search for the bootloader would
// let go of the device, the request would go nowhere, and the device would stay in application
// mode while its bootloader is waited for, for ever.
TEST(CoreFlow, TheApplicationIsKeptOpenUntilItsEnterBootRequestIsWritten) {
    const auto device = CSimDevice::Create();
    const auto held = std::make_shared<HeldReadsPlatform>(device);
    Rig rig(held);
    rig.core.OnInitDialog();
    for (int tick = 0; tick < 3; ++tick) {
        rig.Tick();  // the worker is still inside its first read
    }
    EXPECT_EQ(device->Mode(), sim::SimMode::APPLICATION);
    EXPECT_TRUE(device->Requests().empty());
    held->Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rig.core.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        rig.Tick();
        rig.PumpUntil([&] { return rig.core.IsConnected(); }, 0, std::chrono::milliseconds(400));
    }
    ASSERT_TRUE(rig.core.IsConnected())
        << "the device is in mode " << static_cast<int>(device->Mode()) << " after "
        << device->Requests().size() << " request(s)";
    EXPECT_EQ(device->Requests().front()[0], CMD_ENTER_BOOT);
}

TEST(CoreFlow, FromApplicationModeToAVerifiedImageAndTheWindowCloses) {
    SimRig rig;
    rig.core.OnInitDialog();
    rig.Tick();  // finds the application, sends it into its bootloader, finds the bootloader
    // ... in that one tick when the worker wrote CMD_ENTER_BOOT within the pause; on a busy
    // machine the application is kept until it has, and a later tick finds the bootloader.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto found = [&] { return rig.view.Lines().size() >= 4; };
    while (!found() && std::chrono::steady_clock::now() < bound) {
        // The application's removal notice steps the supervisor too.
        if (!rig.PumpUntil(found, 0, std::chrono::milliseconds(100))) {
            rig.Tick();
        }
    }
    EXPECT_EQ(rig.view.Lines(),
              (Lines{"Waiting for device @44.1KHz ...", "DEVICE FOUND!!! Enter bootloader now ...",
                     "Waiting BOOTLOADER ...", "BOOTLOADER FOUND !!!"}));
    EXPECT_EQ(rig.clock.Slept() >= 500u, true) << "the pause after CMD_ENTER_BOOT";
    EXPECT_EQ(rig.core.ConnectCountdown(), 10u);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.core.IsConnected(); }));
    EXPECT_EQ(rig.view.Lines(), CONNECT_LINES);

    rig.LoadSample();
    EXPECT_EQ(rig.view.Enabled(), ALL);
    rig.core.OnEraseProgramVerify();
    bool stayedDisabled = true;
    ASSERT_TRUE(rig.PumpUntil([&] {
        if (rig.core.IsChainActive()) {
            stayedDisabled = stayedDisabled && rig.view.Enabled().empty();
            rig.Tick();  // the bar follows the engine meanwhile
        }
        return !rig.core.IsChainActive();
    }));
    EXPECT_TRUE(stayedDisabled) << "no button from the click to the verify reply";
    const Lines lines = rig.view.Lines();
    EXPECT_EQ(Lines(lines.begin() + 5, lines.end()),
              (Lines{"Flash Erased", "Programming completed", "Verification successfull"}));
    EXPECT_EQ(rig.view.Enabled(), ALL);

    // The whole application flash as a full Erase-Program-Verify leaves it: the sample's bytes,
    // 0xFF elsewhere.
    const auto flash = rig.device->Flash();
    const auto memory = SampleMemory();
    ASSERT_GT(memory.size(), 20000u);
    for (std::uint32_t at = DEVICE_FLASH.bootRegionSize; at < flash.size(); ++at) {
        const auto found = memory.find(DEVICE_FLASH.base + at);
        ASSERT_EQ(flash[at], found == memory.end() ? 0xFF : found->second)
            << std::hex << DEVICE_FLASH.base + at;
    }

    rig.core.OnRunApp();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.view.closed; }));
    EXPECT_EQ(rig.view.Lines().back(), "LOADER disconnected");
    EXPECT_TRUE(rig.view.Enabled().empty());
    EXPECT_EQ(rig.observer.events.back(), SupervisorEvent::DISCONNECTED);
}

TEST(CoreFlow, UnansweredEraseEndsTheChainAfterThreeTries) {
    SimConfig config;
    config.startInBootloader = true;
    config.faults = {{FaultKind::NO_REPLY, CMD_ERASE, 0}};
    SimRig rig(config);
    ASSERT_TRUE(rig.Connect());
    rig.LoadSample();
    rig.core.OnEraseProgramVerify();
    ASSERT_TRUE(rig.PumpUntil([&] { return !rig.core.IsChainActive(); }, 1000));
    EXPECT_EQ(rig.RequestsOf(CMD_ERASE), 3);
    EXPECT_EQ(rig.RequestsOf(CMD_PROGRAM), 0) << "no programming starts";
    EXPECT_EQ(rig.view.Lines().back(), "No Response from the device. Operation failed");
    EXPECT_EQ(rig.view.Enabled(), ALL);
    ASSERT_FALSE(rig.observer.ended.empty());
    EXPECT_EQ(rig.observer.ended.back().outcome, Outcome::NO_RESPONSE);
}

TEST(CoreFlow, DeviceAlreadyInItsBootloaderIsNeverSentIntoIt) {
    SimConfig config;
    config.startInBootloader = true;
    SimRig rig(config);
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.RequestsOf(CMD_ENTER_BOOT), 0);
    EXPECT_TRUE(rig.core.IsSearchingAppMode()) << "the application is still looked for first";
}

// An application and a bootloader on one step, where the platform tells no ports and no serial
// numbers: the application is sent into its bootloader, but the bootloader present may be another
// device's, so it is not taken. On one port they are one device, handled in one step.
TEST(CoreFlow, BothDevicesPresentAreHandledInOneStepOnlyWhenKnownToBeOne) {
    for (const std::string port : {"", "1-2"}) {
        auto platform = std::make_shared<hid::CMemoryHidPlatform>();
        platform->Plug({"/dev/hidraw1", DEVICE_VID, APP_MODE_PID, port});
        platform->Plug({"/dev/hidraw2", DEVICE_VID, BOOTLOADER_PID, port});
        Rig rig(platform);
        rig.core.OnInitDialog();
        const Lines searched = {"Waiting for device @44.1KHz ...",
                                "DEVICE FOUND!!! Enter bootloader now ...",
                                "Waiting BOOTLOADER ..."};
        // Two devices, of which the platform cannot tell the ports: taking one names them by
        // path.
        const Lines expected =
            port.empty() ? Lines{searched[0],
                                 "Several devices present (/dev/hidraw1, /dev/hidraw2): taking "
                                 "the one on /dev/hidraw1; start with --port PORT to choose",
                                 searched[1], searched[2], TEXT_UNDECIDED_BOOTLOADER}
                         : Lines{searched[0], searched[1], searched[2], "BOOTLOADER FOUND !!!"};
        // One step, or, on a busy machine where the worker has not written CMD_ENTER_BOOT within
        // the pause, the steps that wait for it; nothing is said twice meanwhile.
        rig.Tick();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto said = [&] { return rig.view.Lines().size() >= expected.size(); };
        while (!said() && std::chrono::steady_clock::now() < bound) {
            if (!rig.PumpUntil(said, 0, std::chrono::milliseconds(100))) {
                rig.Tick();
            }
        }
        EXPECT_EQ(rig.view.Lines(), expected);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((platform->Written("/dev/hidraw1").empty() ||
                (!port.empty() && platform->Written("/dev/hidraw2").empty())) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(platform->Written("/dev/hidraw1").size(), 1u) << port;
        EXPECT_EQ(platform->Written("/dev/hidraw1")[0][2], CMD_ENTER_BOOT);
        if (port.empty()) {
            EXPECT_TRUE(platform->Written("/dev/hidraw2").empty());
        } else {
            ASSERT_EQ(platform->Written("/dev/hidraw2").size(), 1u);
            EXPECT_EQ(platform->Written("/dev/hidraw2")[0][3], CMD_VERSION)
                << "behind SOH and a DLE";
        }
    }
}

TEST(CoreFlow, SilentBootloaderIsAskedAgainAfterTheCountdown) {
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    platform->Plug("/dev/hidraw2", DEVICE_VID, BOOTLOADER_PID);
    Rig rig(platform);
    rig.core.OnInitDialog();
    rig.Tick();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.observer.ended.size() == 1; }));
    EXPECT_EQ(rig.observer.ended[0].outcome, Outcome::NO_RESPONSE);
    EXPECT_EQ(rig.view.Lines().back(), "No Response from the device. Operation failed");
    EXPECT_TRUE(rig.view.Enabled().empty()) << "the states saved while searching: none";
    for (int tick = 0; tick < 10; ++tick) {
        rig.Tick();
    }
    EXPECT_EQ(rig.core.ConnectCountdown(), 0u);
    EXPECT_EQ(platform->Written("/dev/hidraw2").size(), 1u) << "the countdown only counts";
    rig.Tick();
    EXPECT_EQ(rig.core.ConnectCountdown(), 10u);
    ASSERT_TRUE(rig.PumpUntil([&] { return platform->Written("/dev/hidraw2").size() == 2; }));
}

TEST(CoreFlow, OnlyRemovalsOfTheOpenDeviceStepTheSupervisor) {
    SimConfig config;
    config.startInBootloader = true;
    SimRig rig(config);
    ASSERT_TRUE(rig.Connect());
    const std::string path = rig.device->Path();
    std::string upper = path;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const DeviceChangeNotice other{DEVICE_TYPE_INTERFACE, "/dev/hidraw77"};
    const DeviceChangeNotice ours{DEVICE_TYPE_INTERFACE, upper};
    const DeviceChangeNotice otherType{3, path};
    EXPECT_TRUE(rig.core.OnDeviceChange(hid::DEVICE_REMOVE_COMPLETE, &other));
    EXPECT_TRUE(rig.core.OnDeviceChange(DEVICE_ARRIVAL, &ours));
    EXPECT_TRUE(rig.core.OnDeviceChange(0x0007, &ours));
    EXPECT_TRUE(rig.core.OnDeviceChange(hid::DEVICE_REMOVE_COMPLETE, &otherType));
    EXPECT_TRUE(rig.core.OnDeviceChange(hid::DEVICE_REMOVE_COMPLETE, nullptr));
    EXPECT_TRUE(rig.core.IsConnected());
    EXPECT_FALSE(rig.view.closed);

    EXPECT_TRUE(rig.core.OnDeviceChange(hid::DEVICE_QUERY_REMOVE, &ours));
    EXPECT_FALSE(rig.core.IsConnected());
    EXPECT_TRUE(rig.view.closed) << "a query-remove of the connected bootloader ends the program";
    EXPECT_EQ(rig.view.Lines().back(), "LOADER disconnected");
}

TEST(CoreFlow, DeviceThatCannotBeOpenedIsNamedOnceWithTheRemedy) {
    SimConfig config;
    config.openFailure = "Permission denied";
    SimRig rig(config);
    rig.core.OnInitDialog();
    for (int tick = 0; tick < 5; ++tick) {
        rig.Tick();
    }
    const Lines lines = rig.view.Lines();
    ASSERT_EQ(lines.size(), 2u) << "one line, not one a tick";
    EXPECT_NE(lines[1].find(rig.device->Path()), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("Permission denied"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("udev rule"), std::string::npos) << lines[1];
    ASSERT_EQ(rig.observer.unopenable.size(), 1u);
    EXPECT_FALSE(rig.core.IsConnected());
}

// Counts the lines of the log that begin with `start`.
int LinesStartingWith(const Lines& lines, const std::string& start) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.rfind(start, 0) == 0;
    }
    return count;
}

TEST(CoreFlow, SearchThatFindsNothingSaysOnceWhatToCheckAndGoesOn) {
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    Rig rig(platform);
    rig.core.OnInitDialog();
    const auto tickFor = [&](std::uint32_t ms) {
        for (std::uint32_t passed = 0; passed < ms; passed += 300) {
            rig.clock.Advance(300);
            rig.Tick();
        }
    };
    tickFor(29'700);
    EXPECT_EQ(LinesStartingWith(rig.view.Lines(), "No device found yet"), 0) << "not before 30 s";
    tickFor(300);
    const Lines lines = rig.view.Lines();
    ASSERT_EQ(LinesStartingWith(lines, "No device found yet"), 1);
    EXPECT_NE(lines.back().find("plugged in"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("application or bootloader mode"), std::string::npos);
    EXPECT_NE(lines.back().find("udev rule"), std::string::npos);
    tickFor(120'000);
    EXPECT_EQ(LinesStartingWith(rig.view.Lines(), "No device found yet"), 1) << "said once";

    platform->Plug("/dev/hidraw2", DEVICE_VID, BOOTLOADER_PID);
    rig.Tick();
    EXPECT_EQ(rig.view.Lines().back(), "BOOTLOADER FOUND !!!") << "the search went on";
}

TEST(CoreFlow, SearchThatFindsADeviceSoonSaysNothingLater) {
    SimConfig config;
    config.openFailure = "Permission denied";  // found, but with a line of its own
    SimRig rig(config);
    rig.core.OnInitDialog();
    for (int tick = 0; tick < 200; ++tick) {
        rig.clock.Advance(300);
        rig.Tick();
    }
    EXPECT_EQ(LinesStartingWith(rig.view.Lines(), "No device found yet"), 0);
}

TEST(CoreFlow, RequestWhoseWriteDoesNotReturnIsNamedOnceAfter20Seconds) {
    SimConfig config;
    config.startInBootloader = true;
    // The erase's write is held for a while of real time; the hand-moved clock passes 20 s in it.
    config.faults = {{FaultKind::BLOCK_WRITES, CMD_ERASE, 1, std::chrono::milliseconds(3000)}};
    SimRig rig(config);
    ASSERT_TRUE(rig.Connect());
    rig.LoadSample();
    rig.core.OnEraseProgramVerify();
    ASSERT_TRUE(rig.core.IsOperationRunning());
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.device->BlockedWrites() == 1; }, 0,
                              std::chrono::seconds(20)));
    const std::string stuck = "The operation does not end";
    for (int second = 0; second < 19; ++second) {
        rig.clock.Advance(1000);
        rig.Tick();
    }
    EXPECT_EQ(LinesStartingWith(rig.view.Lines(), stuck), 0) << "not before 20 s";
    for (int second = 0; second < 10; ++second) {
        rig.clock.Advance(1000);
        rig.Tick();
    }
    ASSERT_EQ(LinesStartingWith(rig.view.Lines(), stuck), 1) << "once";
    EXPECT_NE(rig.view.Lines().back().find("Unplug the device and plug it in again"),
              std::string::npos);
    EXPECT_TRUE(rig.view.Enabled().empty()) << "the buttons stay with the request";

    // Once the write returns, the request ends as the engine decides, and nothing more is said.
    ASSERT_TRUE(rig.PumpUntil([&] { return !rig.core.IsOperationRunning(); }, 100));
    EXPECT_FALSE(rig.view.Enabled().empty()) << "the buttons come back with its end";
    EXPECT_EQ(LinesStartingWith(rig.view.Lines(), stuck), 1);
}

// Images in the field may carry a header whose record count is not the records' number: such an
// image loads with one warning line, every record in the file is programmed (the device verifies),
// and the bar runs to those records, neither past its end (a count too small) nor short of it.
TEST(CoreFlow, HeaderCountingOtherRecordsIsSaidAndEveryRecordIsProgrammed) {
    const FileRead sample = ReadWholeFile(BRENVO_SAMPLE_IMAGE);
    ASSERT_TRUE(sample.ok) << sample.error;
    const std::uint32_t records = ReadLe32(sample.bytes.data() + 4);  // the sample's own is right
    ASSERT_GT(records, 100u);
    for (const std::uint32_t counted : {3u, records + 5}) {
        SCOPED_TRACE(counted);
        Bytes bytes = sample.bytes;
        WriteLe32(bytes.data() + 4, counted);
        const brenvo::test::TempFile image(bytes);
        SimConfig config;
        config.startInBootloader = true;
        SimRig rig(config);
        ASSERT_TRUE(rig.Connect());
        rig.view.chooser = brenvo::test::CTestChooser::Path(image.Path());
        rig.core.OnLoadFile();
        const std::string all = std::to_string(records);
        const std::string warning = "Warning: the image's header counts " +
                                    std::to_string(counted) + " records, the file holds " + all +
                                    "; all " + all + " are programmed";
        const Lines lines = rig.view.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1)
            << ::testing::PrintToString(lines);
        ASSERT_EQ(rig.view.Enabled(), ALL) << "the image is good";

        const auto run = [&](void (CQuorlanDlg::*click)()) {
            const std::size_t ended = rig.observer.ended.size();
            (rig.core.*click)();
            return rig.PumpUntil([&] {
                rig.Tick();
                EXPECT_LE(rig.view.progressPos, rig.view.progressMax);
                return rig.observer.ended.size() > ended;
            });
        };
        ASSERT_TRUE(run(&CQuorlanDlg::OnErase));
        ASSERT_TRUE(run(&CQuorlanDlg::OnProgram));
        rig.Tick();
        EXPECT_EQ(rig.view.progressMax, static_cast<int>(records));
        EXPECT_EQ(rig.view.progressPos, static_cast<int>(records)) << "the bar is full";
        ASSERT_TRUE(run(&CQuorlanDlg::OnVerify));
        EXPECT_EQ(rig.view.Lines().back(), "Verification successfull");
    }
}

TEST(CoreFlow, NothingTheWindowGaveAwayIsCalledAfterItIsGone) {
    // The window goes with the bootloader open: its removal receiver subscribed, the worker
    // running and a version request out. The poster outlives the window here, so a removal
    // receiver or a worker left behind would be seen posting into it.
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    platform->Plug("/dev/hidraw1", DEVICE_VID, BOOTLOADER_PID);
    CNoticeQueue queue;
    {
        FakeView view;
        GraceClock clock;
        CQuorlanDlg core(platform, view, queue, clock);
        core.OnInitDialog();
        core.OnTimer(SUPERVISOR_TIMER);  // no application; the bootloader opens and is asked
        ASSERT_TRUE(core.Engine().IsDeviceOpen());
        EXPECT_EQ(core.Engine().LastMatchedPath(), "/dev/hidraw1");
    }
    queue.Clear();
    platform->Unplug("/dev/hidraw1");
    platform->Notify("/dev/hidraw1", hid::DEVICE_QUERY_REMOVE);
    EXPECT_FALSE(queue.Wait(std::chrono::milliseconds(50)))
        << "a removal or a notice reached the poster of a window that is gone";
}

}  // namespace
}  // namespace brenvo::ui::test
