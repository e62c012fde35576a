// The Win32 HID platform as far as a machine without a HID device shows it: the search, the
// open's failure reason, and removal notices delivered through the platform's own window.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "CollectionChoice.h"
#include "DeviceLock.h"
#include "HidLink.h"
#include "InterfaceSearch.h"
#include "MemoryHidPlatform.h"
#include "RemovalWindow.h"
#include "Win32HidPlatform.h"
#include "win32/SystemErrorText.h"

namespace brenvo::hid {
namespace {

// A device-interface notice as the system broadcasts it: the header, the class, then the path.
std::vector<std::uint8_t> InterfaceNotice(const std::wstring& path) {
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<std::uint8_t> bytes(nameOffset + (path.size() + 1) * sizeof(wchar_t));
    auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    notice->dbcc_size = static_cast<DWORD>(bytes.size());
    notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(bytes.data() + nameOffset, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return bytes;
}

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> notices;
};

// The HID interface class, as HidD_GetHidGuid gives it.
constexpr GUID HID_CLASS = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// A class no device has.
constexpr GUID NO_CLASS = {
    0x7b0f3c1e, 0x2d4a, 0x4e51, {0x9c, 0x61, 0x0a, 0x3b, 0x5e, 0x72, 0x1d, 0x44}};

TEST(Win32Hid, TheSearchWalksSetupApisListToItsEndAndListsOnlyWhatItFound) {
    const auto platform = MakeWin32HidPlatform();
    ASSERT_TRUE(platform->IsAvailable()) << "HID.DLL and its calls are found";
    const win32::InterfaceSearch search = win32::SearchInterfaces(HID_CLASS);
    EXPECT_EQ(search.error, static_cast<DWORD>(ERROR_SUCCESS))
        << brenvo::win32::SystemErrorText(search.error);
    for (const win32::PresentInterface& present : search.found) {
        // (Its device node may be 0: Wine's HID bus gives some interfaces none; the port is then
        // unknown, which the search allows.)
        EXPECT_EQ(present.path.rfind(L"\\\\?\\", 0), 0u) << "a path CreateFile opens";
    }
    // A machine with HID devices lists them (those whose identity can be read); one without,
    // nothing.
    const std::vector<HidInterfaceInfo> listed = platform->Enumerate();
    EXPECT_LE(listed.size(), search.found.size());
    for (const HidInterfaceInfo& info : listed) {
        const bool found =
            std::any_of(search.found.begin(), search.found.end(), [&](const auto& p) {
                return brenvo::win32::Utf8FromWide(p.path.c_str()) == info.path;
            });
        EXPECT_TRUE(found) << info.path;
    }

    const win32::InterfaceSearch none = win32::SearchInterfaces(NO_CLASS);
    EXPECT_EQ(none.error, static_cast<DWORD>(ERROR_SUCCESS))
        << brenvo::win32::SystemErrorText(none.error);
    EXPECT_TRUE(none.found.empty());
}

TEST(Win32HidCollections, OnlyCollectionsWithTheLoadersReportLengthsAreOpened) {
    struct {
        const char* name;
        win32::CollectionCaps caps;
        const char* refusal;  // null: taken
    } cases[] = {
        {"the_loaders", {0xFF00, 65, 65}, nullptr},
        {"keyboard", {0x0001, 9, 2}, "its HID reports are 9 bytes in and 2 bytes out, not 65"},
        {"input_without_report_id", {0xFF00, 64, 65}, "64 bytes in and 65 bytes out"},
        {"no_output_report", {0xFF00, 65, 0}, "65 bytes in and 0 bytes out"},
        {"longer_reports", {0xFF00, 513, 513}, "513 bytes in and 513 bytes out"},
    };
    for (const auto& c : cases) {
        const std::string refusal = win32::ReportLengthRefusal(c.caps);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "") << c.name;
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
        }
    }
}

TEST(Win32HidCollections, TheLinkTakesTheDevicesVendorDefinedCollection) {
    EXPECT_FALSE(win32::IsVendorDefinedPage(0xFEFF));
    EXPECT_TRUE(win32::IsVendorDefinedPage(0xFF00));
    EXPECT_TRUE(win32::IsVendorDefinedPage(0xFFFF));

    // One device in application mode with three collections, the vendor's sorting last by path;
    // a keyboard; and a second device of ours whose page could not be read.
    constexpr std::uint16_t VID = 0x04D8;
    constexpr std::uint16_t APP = 0xF343;
    const auto collection = [](const char* path, std::uint16_t vid, std::uint16_t pid,
                               const char* port, std::optional<std::uint16_t> page) {
        return win32::FoundCollection{{path, vid, pid, port, "", ""}, page};
    };
    const std::vector<HidInterfaceInfo> ordered = win32::InSearchOrder({
        collection("\\\\?\\hid#vid_04d8&pid_f343&col03", VID, APP, "pci1400-3", 0xFF00),
        collection("\\\\?\\hid#vid_04d8&pid_f343&col01", VID, APP, "pci1400-3", 0x000C),
        collection("\\\\?\\hid#vid_04d8&pid_f343&col02", VID, APP, "pci1400-3", 0x0001),
        collection("\\\\?\\hid#vid_046d&pid_c31c", 0x046D, 0xC31C, "pci1400-1", 0x0001),
        collection("\\\\?\\hid#vid_04d8&pid_f343&mi_00", VID, APP, "pci1400-4", std::nullopt),
    });
    std::vector<std::string> paths;
    for (const HidInterfaceInfo& info : ordered) {
        paths.push_back(info.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "\\\\?\\hid#vid_04d8&pid_f343&col03",
                         "\\\\?\\hid#vid_046d&pid_c31c",
                         "\\\\?\\hid#vid_04d8&pid_f343&col01",
                         "\\\\?\\hid#vid_04d8&pid_f343&col02",
                         "\\\\?\\hid#vid_04d8&pid_f343&mi_00",
                     }));

    // The link opens the first that matches: the device's own collection.
    auto platform = std::make_shared<CMemoryHidPlatform>();
    for (const HidInterfaceInfo& info : ordered) {
        platform->Plug(info);
    }
    CHidLink link(platform);
    ASSERT_TRUE(link.Open(VID, APP, nullptr, "pci1400-3"));
    EXPECT_EQ(link.LastMatchedPath(), "\\\\?\\hid#vid_04d8&pid_f343&col03");
    ASSERT_TRUE(link.Open(VID, APP, nullptr));
    EXPECT_EQ(link.LastMatchedPath(), "\\\\?\\hid#vid_04d8&pid_f343&col03");
}

// The two ends of a message pipe of the test's own, both overlapped: the device's end (for it to
// take over) and the test's, in place of the HID driver.
struct Pipe {
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE test = INVALID_HANDLE_VALUE;
    ~Pipe() {
        if (test != INVALID_HANDLE_VALUE) {
            CloseHandle(test);
        }
    }
};
Pipe MakePipe(const wchar_t* name, DWORD bufferSize) {
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\brenvo-") + name + L"-" +
                              std::to_wstring(GetCurrentProcessId());
    Pipe pipe;
    pipe.device = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   bufferSize, bufferSize, 0, nullptr);
    pipe.test = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
    return pipe;
}

TEST(Win32HidDevice, AReadGivesAShortReportAsLongAsItCame) {
    Pipe out = MakePipe(L"out", 4096);
    Pipe in = MakePipe(L"in", 4096);
    ASSERT_NE(in.device, INVALID_HANDLE_VALUE);
    ASSERT_NE(in.test, INVALID_HANDLE_VALUE);
    const auto device = MakeWin32HidDevice(out.device, in.device);
    ASSERT_NE(device, nullptr);

    // As the system hands a report: the report id, then the data bytes.
    const std::uint8_t shortReport[] = {0,    0x01, 0x02, 0x03, 0x04, 0x05,
                                        0x06, 0x07, 0x08, 0x09, 0x0A};
    std::vector<std::uint8_t> fullReport(REPORT_SIZE, 0x5A);
    fullReport[0] = 0;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(in.test, shortReport, sizeof shortReport, &written, nullptr));
    ASSERT_TRUE(WriteFile(in.test, fullReport.data(), REPORT_SIZE, &written, nullptr));

    std::uint8_t data[REPORT_DATA_SIZE];
    std::fill(std::begin(data), std::end(data), std::uint8_t{0xEE});
    ASSERT_EQ(device->ReadReport(data, std::chrono::seconds(20)), 10);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 10),
              std::vector<std::uint8_t>(shortReport + 1, std::end(shortReport)));
    EXPECT_EQ(std::count(data + 10, std::end(data), std::uint8_t{0xEE}), 54)
        << "the bytes the report did not hold are left alone";
    ASSERT_EQ(device->ReadReport(data, std::chrono::seconds(20)), 64);
    EXPECT_EQ(std::count(std::begin(data), std::end(data), std::uint8_t{0x5A}), 64);
    EXPECT_EQ(device->ReadReport(data, std::chrono::milliseconds(50)), 0) << "nothing more came";
}

TEST(Win32HidDevice, AWriteTheDeviceDoesNotTakeIsGivenUpAfterFiveSeconds) {
    // Nobody reads the test's end: once the pipe's buffer is full, a write stays pending, as one
    // to a device that stopped reading its output reports.
    Pipe out = MakePipe(L"stuck", 0);
    Pipe in = MakePipe(L"idle", 0);
    ASSERT_NE(out.device, INVALID_HANDLE_VALUE);
    ASSERT_NE(out.test, INVALID_HANDLE_VALUE);
    auto device = MakeWin32HidDevice(out.device, in.device);
    ASSERT_NE(device, nullptr);
    std::vector<std::uint8_t> report(REPORT_SIZE, 0x33);
    report[0] = 0;
    bool taken = true;
    auto waited = std::chrono::steady_clock::duration{};
    for (int i = 0; taken && i < 1000; ++i) {
        const auto started = std::chrono::steady_clock::now();
        taken = device->WriteReport(report.data());
        waited = std::chrono::steady_clock::now() - started;
    }
    ASSERT_FALSE(taken) << "every write was taken: the pipe never filled";
    EXPECT_GE(waited, std::chrono::milliseconds(4900)) << "given up only after its bound";
    EXPECT_LT(waited, std::chrono::seconds(60)) << "and not waited for indefinitely";

    // The write given up was cancelled, not left pending: once the test's end reads, the next
    // write goes through.
    std::thread reader([&] {
        std::uint8_t message[REPORT_SIZE];
        DWORD got = 0;
        // Until the device's end closes.
        while (ReadFile(out.test, message, sizeof message, &got, nullptr)) {
        }
    });
    EXPECT_TRUE(device->WriteReport(report.data())) << "a device that reads again takes reports";
    device.reset();
    reader.join();
}

TEST(Win32Hid, AnOpenThatFailsGivesTheSystemsReason) {
    const auto platform = MakeWin32HidPlatform();
    HidOpenFailure failure;
    const std::string missing =
        "\\\\?\\hid#vid_0000&pid_0000#0&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(platform->Open(missing, &failure), nullptr);
    const std::string notFound = brenvo::win32::SystemErrorText(ERROR_FILE_NOT_FOUND);
    const std::string pathNotFound = brenvo::win32::SystemErrorText(ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(failure.reason == notFound || failure.reason == pathNotFound) << failure.reason;
    EXPECT_EQ(failure.reason.find("error "), std::string::npos)
        << "the system's words, not a number";
    EXPECT_FALSE(failure.inUse);
}

// The device's lock is made before the interface is opened, under the device's name in any
// spelling of its path: a device another loader holds is refused as held, and named.
TEST(Win32Hid, AnOpenOfAHeldDeviceIsRefusedBeforeTheDeviceIsOpened) {
    const auto platform = MakeWin32HidPlatform();
    const std::string path =
        "\\\\?\\hid#vid_0000&pid_0001#0&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    brenvo::platform::CDeviceLock::Attempt other = brenvo::platform::CDeviceLock::Acquire(path);
    ASSERT_NE(other.lock, nullptr) << other.refusal;
    HidOpenFailure failure;
    EXPECT_EQ(
        platform->Open(
            "\\\\?\\HID#VID_0000&PID_0001#0&00000000&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}",
            &failure),
        nullptr);
    EXPECT_TRUE(failure.inUse);
    EXPECT_EQ(failure.reason.rfind("this loader itself still holds it", 0), 0u)
        << "the holder is this test's own process: " << failure.reason;
}

TEST(Win32Hid, ARemovalBroadcastReachesTheSubscribersWithItsPath) {
    const auto platform = MakeWin32HidPlatform();
    Heard heard;
    const std::uint64_t token = platform->Subscribe([&](unsigned code, const std::string& path) {
        std::lock_guard lock(heard.mutex);
        heard.notices.emplace_back(code, path);
        heard.changed.notify_all();
    });
    ASSERT_EQ(platform->RemovalNoticeFailure(), "");
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, win32::REMOVAL_WINDOW_CLASS, nullptr);
    ASSERT_NE(window, nullptr) << "the platform's message-only window exists once subscribed";

    // Names outside plain ASCII come through as UTF-8.
    const std::wstring path = L"\\\\?\\HID#VID_1209&PID_B00B#7&2F\u00e9&0&0000#{4d1e55b2}";
    std::vector<std::uint8_t> arrival = InterfaceNotice(L"\\\\?\\HID#OTHER");
    std::vector<std::uint8_t> removal = InterfaceNotice(path);
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    // SendMessage returns once the window's thread has handled each one.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(arrival.data()));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(&volume));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(removal.data()));

    std::unique_lock lock(heard.mutex);
    ASSERT_TRUE(heard.changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return !heard.notices.empty(); }));
    ASSERT_EQ(heard.notices.size(), 1u)
        << "arrivals and notices of other device kinds are not passed";
    EXPECT_EQ(heard.notices[0].first, DEVICE_REMOVE_COMPLETE);
    EXPECT_EQ(heard.notices[0].second,
              "\\\\?\\HID#VID_1209&PID_B00B#7&2F\xc3\xa9&0&0000#{4d1e55b2}");
    lock.unlock();

    platform->Unsubscribe(token);
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(removal.data()));
    lock.lock();
    EXPECT_EQ(heard.notices.size(), 1u) << "nothing after Unsubscribe";
}

TEST(Win32Hid, TheWindowGoesWithThePlatform) {
    {
        const auto platform = MakeWin32HidPlatform();
        platform->Subscribe([](unsigned, const std::string&) {});
        ASSERT_NE(FindWindowExW(HWND_MESSAGE, nullptr, win32::REMOVAL_WINDOW_CLASS, nullptr),
                  nullptr);
    }
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, win32::REMOVAL_WINDOW_CLASS, nullptr), nullptr);
}

}  // namespace
}  // namespace brenvo::hid
