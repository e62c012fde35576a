// The bridge against a fake kernel: what the kernel is told about the device, reports both ways,
// the hand-over and unplugging as the kernel sees them, and the flash file.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "DeviceFrames.h"
#include "FakeKernel.h"
#include "FlashFile.h"
#include "LittleEndian.h"
#include "Protocol.h"
#include "SimDevice.h"
#include "UhidBridge.h"

namespace brenvo::sim::uhid::test {
namespace {

constexpr std::uint8_t FILLER = 0xFF;

struct Bridged {
    FakeKernel kernel;
    std::shared_ptr<CSimDevice> device;
    std::shared_ptr<CUhidBridge> bridge;

    explicit Bridged(SimConfig config, std::string flashFile = {}) {
        device = CSimDevice::Create(std::move(config));
        bridge = CUhidBridge::Start(device, std::make_unique<CUhidChannel>(kernel.TakeBridgeEnd()),
                                    {"UNIQ-7", "test/1", std::move(flashFile), {}});
    }
    ~Bridged() { bridge->Stop(); }
};

// The bits of input and output report the kernel reads out of a report descriptor of short
// items, and whether it numbers its reports.
struct DescriptorReports {
    unsigned inputBits = 0;
    unsigned outputBits = 0;
    bool reportIds = false;
};

DescriptorReports ReadDescriptor(const std::uint8_t* data, std::size_t size) {
    DescriptorReports reports;
    unsigned reportSize = 0;
    unsigned reportCount = 0;
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t prefix = data[at];
        const std::size_t length = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        unsigned value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            value |= static_cast<unsigned>(data[at + 1 + i]) << (8 * i);
        }
        switch (prefix & 0xFC) {
            case 0x74:
                reportSize = value;
                break;
            case 0x94:
                reportCount = value;
                break;
            case 0x84:
                reports.reportIds = true;
                break;
            case 0x80:
                reports.inputBits += reportSize * reportCount;
                break;
            case 0x90:
                reports.outputBits += reportSize * reportCount;
                break;
            default:
                break;
        }
        at += 1 + length;
    }
    return reports;
}

// One binary Intel HEX record, as CMD_PROGRAM carries it.
Bytes Record(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    out.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    out.push_back(type);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : data) {
        out.push_back(b);
    }
    for (const std::uint8_t b : out) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    out.push_back(static_cast<std::uint8_t>(-sum));
    return out;
}

// A request frame placed in the 64 data bytes of a report: at its start, or at its end so that
// its last byte is the report's last.
Bytes RequestData(const Bytes& payload, bool atEnd) {
    const Bytes frame = FrameReply(payload);
    Bytes data(hid::REPORT_DATA_SIZE - frame.size(), FILLER);
    data.insert(atEnd ? data.end() : data.begin(), frame.begin(), frame.end());
    return data;
}

// The payload of the reply that the next input reports carry; none when no whole reply came.
std::optional<Bytes> NextReply(FakeKernel& kernel) {
    DeviceFrameReader reader;
    while (std::optional<uhid_event> event = kernel.Next()) {
        if (event->type != UHID_INPUT2) {
            ADD_FAILURE() << "event " << event->type << " where an input report was due";
            return std::nullopt;
        }
        EXPECT_EQ(event->u.input2.size, hid::REPORT_DATA_SIZE);
        if (auto payload = reader.Take(event->u.input2.data, event->u.input2.size)) {
            return payload;
        }
    }
    return std::nullopt;
}

TEST(UhidBridge, PresentsTheDeviceInBothModesAndCarriesReportsBothWays) {
    Bridged bridged(SimConfig{});
    FakeKernel& kernel = bridged.kernel;

    const std::optional<uhid_event> created = kernel.Next();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->type, UHID_CREATE2);
    const uhid_create2_req& app = created->u.create2;
    EXPECT_EQ(app.bus, BUS_USB);
    EXPECT_EQ(app.vendor, DEVICE_VID);
    EXPECT_EQ(app.product, APP_MODE_PID);
    EXPECT_EQ(Text(app.uniq), "UNIQ-7");
    const DescriptorReports reports = ReadDescriptor(app.rd_data, app.rd_size);
    EXPECT_EQ(reports.inputBits, hid::REPORT_DATA_SIZE * 8);
    EXPECT_EQ(reports.outputBits, hid::REPORT_DATA_SIZE * 8);
    EXPECT_FALSE(reports.reportIds);

    // Feature reports are refused at once, by the request's id.
    uhid_event ask{};
    ask.type = UHID_GET_REPORT;
    ask.u.get_report.id = 41;
    ASSERT_TRUE(kernel.Send(ask));
    auto answer = kernel.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, UHID_GET_REPORT_REPLY);
    EXPECT_EQ(answer->u.get_report_reply.id, 41u);
    EXPECT_NE(answer->u.get_report_reply.err, 0);
    ask = {};
    ask.type = UHID_SET_REPORT;
    ask.u.set_report.id = 42;
    ASSERT_TRUE(kernel.Send(ask));
    answer = kernel.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, UHID_SET_REPORT_REPLY);
    EXPECT_EQ(answer->u.set_report_reply.id, 42u);
    EXPECT_NE(answer->u.set_report_reply.err, 0);

    // CMD_ENTER_BOOT as hidapi writes it (report id 0 first): the application goes, the
    // bootloader comes with the same serial number.
    Bytes enterBoot{CMD_ENTER_BOOT, 0, 0, 0, 0};
    WriteLe32(enterBoot.data() + 1, ENTER_BOOT_GUARD);
    Bytes report{0x00};
    const Bytes data = RequestData(enterBoot, false);
    report.insert(report.end(), data.begin(), data.end());
    ASSERT_TRUE(kernel.Output(report));
    const auto destroyed = kernel.Next();
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(destroyed->type, UHID_DESTROY);
    const auto boot = kernel.Next();
    ASSERT_TRUE(boot);
    ASSERT_EQ(boot->type, UHID_CREATE2);
    EXPECT_EQ(boot->u.create2.vendor, DEVICE_VID);
    EXPECT_EQ(boot->u.create2.product, BOOTLOADER_PID);
    EXPECT_EQ(Text(boot->u.create2.uniq), "UNIQ-7");

    // The report id is dropped from 65 bytes, and a report of 64 is all data: placed so that
    // one byte taken wrongly loses the frame, each request is answered only when both are right.
    const struct {
        const char* name;
        bool withReportId;
        bool atEnd;
    } writes[] = {{"65 bytes, frame ends in the last byte", true, true},
                  {"64 bytes, frame starts in the first byte", false, false}};
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        Bytes out = write.withReportId ? Bytes{0x00} : Bytes{};
        const Bytes request = RequestData({CMD_VERSION}, write.atEnd);
        out.insert(out.end(), request.begin(), request.end());
        ASSERT_TRUE(kernel.Output(out));
        const std::optional<Bytes> reply = NextReply(kernel);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[0], CMD_VERSION);
    }
}

TEST(UhidBridge, UnplugAndStopDestroyTheDeviceAndPlugInCreatesItAgain) {
    Bridged bridged(SimConfig{});
    FakeKernel& kernel = bridged.kernel;
    ASSERT_EQ(kernel.Next()->type, UHID_CREATE2);

    bridged.device->Unplug();
    auto event = kernel.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, UHID_DESTROY);
    bridged.device->PlugIn();
    event = kernel.Next();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->type, UHID_CREATE2);
    EXPECT_EQ(event->u.create2.product, APP_MODE_PID);

    bridged.bridge->Stop();
    event = kernel.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, UHID_DESTROY);
    EXPECT_FALSE(kernel.Next(200ms)) << "nothing after the device is gone";
}

TEST(UhidBridge, StopEndsEvenWhileTheDeviceHoldsAWriteForGood) {
    SimConfig config;
    config.startInBootloader = true;
    config.faults = {{FaultKind::BLOCK_WRITES, CMD_VERSION}};
    Bridged bridged(config);
    FakeKernel& kernel = bridged.kernel;
    ASSERT_EQ(kernel.Next()->type, UHID_CREATE2);
    ASSERT_TRUE(kernel.Output(RequestData({CMD_VERSION}, false)));
    for (int waited = 0; bridged.device->BlockedWrites() == 0; ++waited) {
        ASSERT_LT(waited, 30'000) << "the write never reached the device";
        std::this_thread::sleep_for(1ms);
    }

    auto stopped = std::async(std::launch::async, [&] { bridged.bridge->Stop(); });
    ASSERT_EQ(stopped.wait_for(EVENT_WAIT), std::future_status::ready);
    const auto event = kernel.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, UHID_DESTROY);
}

TEST(UhidBridge, FlashFileFollowsEraseAndProgramAndRestoresTheDevice) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "uhid-bridge-flash";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "flash.bin").string();
    SimConfig config;
    config.startInBootloader = true;
    const std::uint32_t application = config.flashBase + config.bootRegionSize;
    // Something in flash before the erase: an extended linear address, then 4 bytes at its start.
    const Bytes page = Record(0x04, 0,
                              {static_cast<std::uint8_t>(application >> 24),
                               static_cast<std::uint8_t>(application >> 16)});
    Bytes old = page;
    const Bytes oldData = Record(0x00, application & 0xFFFF, {0x11, 0x22, 0x33, 0x44});
    old.insert(old.end(), oldData.begin(), oldData.end());
    config.preloadRecords = old;

    Bridged bridged(config, file);
    FakeKernel& kernel = bridged.kernel;
    ASSERT_EQ(kernel.Next()->type, UHID_CREATE2);
    const std::size_t at = config.bootRegionSize;

    ASSERT_TRUE(kernel.Output(RequestData({CMD_ERASE}, false)));
    ASSERT_TRUE(NextReply(kernel));
    FlashFileRead read = ReadFlashFile(file, config.flashSize);
    ASSERT_TRUE(read.exists) << read.error;
    EXPECT_EQ(read.contents[at], 0xFF) << "the erase is in the file";

    Bytes program{CMD_PROGRAM};
    program.insert(program.end(), page.begin(), page.end());
    const Bytes newData = Record(0x00, (application & 0xFFFF) + 2, {0xA5, 0x5A});
    program.insert(program.end(), newData.begin(), newData.end());
    ASSERT_TRUE(kernel.Output(RequestData(program, false)));
    ASSERT_TRUE(NextReply(kernel));
    read = ReadFlashFile(file, config.flashSize);
    ASSERT_TRUE(read.error.empty()) << read.error;
    EXPECT_EQ(read.contents, bridged.device->Flash());
    EXPECT_EQ(read.contents[at + 2], 0xA5);
    EXPECT_EQ(read.contents[at + 3], 0x5A);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    // A device started on the file holds what it held, the bootloader's own region included.
    SimConfig restored;
    restored.preloadRecords = RecordsOfFlash(read.contents, restored);
    const auto again = CSimDevice::Create(restored);
    ASSERT_TRUE(again->PreloadAccepted());
    EXPECT_EQ(again->Flash(), read.contents);
}

}  // namespace
}  // namespace brenvo::sim::uhid::test
