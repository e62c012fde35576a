// The Win32 HID platform as far as a machine without a HID device shows it: the search, the
// open's failure reason, and removal notices delivered through the platform's own window.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "DeviceLock.h"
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

TEST(Win32Hid, TheSearchFindsNoDeviceWhereThereIsNone) {
    const auto platform = MakeWin32HidPlatform();
    ASSERT_TRUE(platform->IsAvailable()) << "HID.DLL and its calls are found";
    for (const HidInterfaceInfo& info : platform->Enumerate()) {
        // A machine with HID devices lists them; each must have a path that opens by name.
        EXPECT_FALSE(info.path.empty());
    }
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
    EXPECT_EQ(
        failure.reason.rfind(
            "another loader is using it (process " + std::to_string(GetCurrentProcessId()), 0),
        0u)
        << failure.reason;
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
    ASSERT_TRUE(heard.changed.wait_for(lock, std::chrono::seconds(5),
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
