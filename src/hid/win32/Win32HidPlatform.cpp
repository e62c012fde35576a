#include "Win32HidPlatform.h"

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "HidDll.h"
#include "RemovalSubscribers.h"
#include "RemovalWindow.h"
#include "win32/SystemErrorText.h"

namespace brenvo::hid {
namespace {

using brenvo::win32::SystemErrorText;
using brenvo::win32::Utf8FromWide;
using brenvo::win32::WideFromUtf8;
using win32::CHidDll;

// A handle closed when its holder goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

private:
    void Reset() {
        if (Valid()) {
            CloseHandle(m_handle);
        }
        m_handle = INVALID_HANDLE_VALUE;
    }
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Win32HidDevice final : public IHidDevice {
public:
    Win32HidDevice(std::shared_ptr<CHidDll> dll, Handle writer, Handle reader, Handle readDone)
        : m_dll(std::move(dll)),
          m_writer(std::move(writer)),
          m_reader(std::move(reader)),
          m_readDone(std::move(readDone)) {}

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        // The input report as the system hands it: the report id (0) and the 64 data bytes.
        std::uint8_t report[REPORT_SIZE] = {};
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readDone.Get();
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        if (!ReadFile(m_reader.Get(), report, REPORT_SIZE, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return -1;
        }
        const DWORD wait =
            static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
        if (WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0) {
            // The read is cancelled and waited for before `report` and `overlapped` go out of
            // scope; a report that came in the meantime is taken rather than lost.
            CancelIoEx(m_reader.Get(), &overlapped);
            if (!GetOverlappedResult(m_reader.Get(), &overlapped, &got, TRUE)) {
                return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
            }
        } else if (!GetOverlappedResult(m_reader.Get(), &overlapped, &got, FALSE)) {
            return -1;
        }
        if (got <= 1) {
            return got == 0 ? 0 : -1;
        }
        // A shorter report than the device's 64 bytes is padded, so callers always get 64.
        std::memcpy(data, report + 1, got - 1);
        std::fill(data + (got - 1), data + REPORT_DATA_SIZE, std::uint8_t{0});
        return static_cast<int>(REPORT_DATA_SIZE);
    }

    bool WriteReport(const std::uint8_t* report) override {
        DWORD written = 0;
        return WriteFile(m_writer.Get(), report, REPORT_SIZE, &written, nullptr) &&
               written == REPORT_SIZE;
    }

private:
    std::shared_ptr<CHidDll> m_dll;
    Handle m_writer;
    Handle m_reader;
    Handle m_readDone;
};

// The interface paths of the HID class present now.
std::vector<std::wstring> InterfacePaths(const GUID& hidClass) {
    std::vector<std::wstring> paths;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data);
         ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // The detail is a header followed by the path; the vector keeps it aligned for it.
        std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
            paths.emplace_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

class Win32HidPlatform final : public IHidPlatform {
public:
    Win32HidPlatform() : m_dll(CHidDll::Load()) {
        if (m_dll) {
            m_dll->GetHidGuid(&m_hidClass);
        }
        m_window = std::make_unique<win32::CRemovalWindow>(
            m_hidClass, [this](unsigned eventCode, const std::string& path) {
                m_subscribers.Deliver(eventCode, path);
            });
    }

    bool IsAvailable() const override { return m_dll != nullptr; }

    std::vector<HidInterfaceInfo> Enumerate() override {
        std::vector<HidInterfaceInfo> found;
        if (!IsAvailable()) {
            return found;
        }
        for (const std::wstring& path : InterfacePaths(m_hidClass)) {
            // No access asked for: the identity can be read even of a device another program
            // (or the system, for keyboards and mice) holds open.
            const Handle device(
                CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (!device.Valid() || !m_dll->GetAttributes(device.Get(), &attributes)) {
                continue;
            }
            // The USB port is not looked up here (it would come from SetupAPI's location paths):
            // left empty, which says the platform cannot tell.
            found.push_back({Utf8FromWide(path.c_str()), attributes.VendorID, attributes.ProductID,
                             std::string()});
        }
        // SetupAPI's order follows the device tree; sorted, the same devices always come in the
        // same order.
        std::sort(
            found.begin(), found.end(),
            [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) { return a.path < b.path; });
        return found;
    }

    std::shared_ptr<IHidDevice> Open(const std::string& path, std::string* failure) override {
        std::string reason;
        std::shared_ptr<IHidDevice> device = OpenPath(path, reason);
        if (!device && failure != nullptr) {
            *failure = reason;
        }
        return device;
    }

    std::uint64_t Subscribe(RemovalReceiver receiver) override {
        const std::uint64_t token = m_subscribers.Add(std::move(receiver));
        m_window->Start();
        return token;
    }
    void Unsubscribe(std::uint64_t token) override { m_subscribers.Remove(token); }

    std::string RemovalNoticeFailure() const override { return m_window->Failure(); }

    // Interface paths name the same interface in any letter case, so the lock's name is the
    // path in lower case.
    std::string DeviceLockKey(const std::string& path) const override {
        std::string key = path;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        return key;
    }

private:
    std::shared_ptr<IHidDevice> OpenPath(const std::string& path, std::string& reason) {
        if (!IsAvailable()) {
            reason = "HID support could not be initialised";
            return nullptr;
        }
        const std::wstring wide = WideFromUtf8(path);
        Handle writer(CreateFileW(wide.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
        if (!writer.Valid()) {
            reason = SystemErrorText(GetLastError());
            return nullptr;
        }
        Handle reader(CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
        if (!reader.Valid()) {
            reason = SystemErrorText(GetLastError());
            return nullptr;
        }
        Handle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!readDone.Valid()) {
            reason = SystemErrorText(GetLastError());
            return nullptr;
        }
        return std::make_shared<Win32HidDevice>(m_dll, std::move(writer), std::move(reader),
                                                std::move(readDone));
    }

    std::shared_ptr<CHidDll> m_dll;
    GUID m_hidClass{};
    RemovalSubscribers m_subscribers;
    // Last, so its thread stops before what it delivers to is destroyed.
    std::unique_ptr<win32::CRemovalWindow> m_window;
};

}  // namespace

std::shared_ptr<IHidPlatform> MakeWin32HidPlatform() {
    return std::make_shared<Win32HidPlatform>();
}

}  // namespace brenvo::hid
