#include "Win32HidPlatform.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "CollectionChoice.h"
#include "HidDll.h"
#include "InterfaceSearch.h"
#include "LockedOpen.h"
#include "RemovalSubscribers.h"
#include "RemovalWindow.h"
#include "UsbLocation.h"
#include "win32/SystemErrorText.h"

namespace brenvo::hid {
namespace {

using brenvo::win32::SystemErrorText;
using brenvo::win32::Utf8FromWide;
using brenvo::win32::WideFromUtf8;
using win32::CHidDll;
using win32::CollectionCaps;

// A write that the device has not taken in this time is given up, as the Linux kernel gives up
// the interrupt transfer of a HID output report: a device that stops reading must not hold the
// worker (and with it the window's close) for ever.
constexpr std::chrono::milliseconds WRITE_TIMEOUT{5000};

DWORD WaitMilliseconds(std::chrono::milliseconds timeout) {
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
}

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
    Win32HidDevice(std::shared_ptr<CHidDll> dll, Handle writer, Handle writeDone, Handle reader,
                   Handle readDone)
        : m_dll(std::move(dll)),
          m_writer(std::move(writer)),
          m_writeDone(std::move(writeDone)),
          m_reader(std::move(reader)),
          m_readDone(std::move(readDone)) {}

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        // The input report as the system hands it: the report id (0) and the data bytes, as many
        // as the collection's reports hold (the open made sure those are 64).
        std::uint8_t report[REPORT_SIZE] = {};
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readDone.Get();
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        if (!ReadFile(m_reader.Get(), report, REPORT_SIZE, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return -1;
        }
        if (WaitForSingleObject(overlapped.hEvent, WaitMilliseconds(timeout)) != WAIT_OBJECT_0) {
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
        // The data bytes that came, and no more: nothing may take bytes the device never sent for
        // data.
        std::memcpy(data, report + 1, got - 1);
        return static_cast<int>(got - 1);
    }

    bool WriteReport(const std::uint8_t* report) override {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_writeDone.Get();
        ResetEvent(overlapped.hEvent);
        DWORD written = 0;
        if (!WriteFile(m_writer.Get(), report, REPORT_SIZE, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(overlapped.hEvent, WaitMilliseconds(WRITE_TIMEOUT)) !=
            WAIT_OBJECT_0) {
            // The system reads `report` and writes `overlapped` until the write has ended: it is
            // cancelled and its end waited for before either goes. Only a write that ended in
            // full meanwhile counts as taken.
            CancelIoEx(m_writer.Get(), &overlapped);
            return GetOverlappedResult(m_writer.Get(), &overlapped, &written, TRUE) &&
                   written == REPORT_SIZE;
        }
        return GetOverlappedResult(m_writer.Get(), &overlapped, &written, FALSE) &&
               written == REPORT_SIZE;
    }

private:
    std::shared_ptr<CHidDll> m_dll;
    Handle m_writer;
    Handle m_writeDone;
    Handle m_reader;
    Handle m_readDone;
};

// The device over its two handles, opened for overlapped writes and reads; null, with the
// system's reason, when its events cannot be made.
std::shared_ptr<IHidDevice> MakeDevice(std::shared_ptr<CHidDll> dll, Handle writer, Handle reader,
                                       std::string& reason) {
    Handle writeDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!writeDone.Valid() || !readDone.Valid()) {
        reason = SystemErrorText(GetLastError());
        return nullptr;
    }
    return std::make_shared<Win32HidDevice>(std::move(dll), std::move(writer), std::move(writeDone),
                                            std::move(reader), std::move(readDone));
}

// The capabilities of the collection open on `device` (any access); none when the system does not
// give them.
std::optional<CollectionCaps> CapsOf(const CHidDll& dll, HANDLE device) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!dll.GetPreparsedData(device, &preparsed)) {
        return std::nullopt;
    }
    HIDP_CAPS caps{};
    const NTSTATUS status = dll.GetCaps(preparsed, &caps);
    dll.FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return CollectionCaps{caps.UsagePage, caps.InputReportByteLength, caps.OutputReportByteLength};
}

// The device tree as the configuration manager shows it.
const win32::DeviceTree<DEVINST>& SystemDeviceTree() {
    static const win32::DeviceTree<DEVINST> tree{
        [](DEVINST node) -> std::optional<std::string> {
            wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
            if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
                return std::nullopt;
            }
            return Utf8FromWide(id);
        },
        [](DEVINST node) -> std::optional<DEVINST> {
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
                return std::nullopt;
            }
            return parent;
        },
        [](DEVINST node) {
            std::vector<std::string> paths;
            ULONG bytes = 0;
            ULONG type = 0;
            if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr,
                                                  &bytes, 0) != CR_BUFFER_SMALL ||
                bytes == 0) {
                return paths;
            }
            // A list of strings, each ended by a NUL, the list by one more; room for both NULs
            // is added in case the stored value lacks them.
            std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
            if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, list.data(),
                                                  &bytes, 0) != CR_SUCCESS ||
                type != REG_MULTI_SZ) {
                return paths;
            }
            for (const wchar_t* path = list.data(); *path != L'\0'; path += wcslen(path) + 1) {
                paths.push_back(Utf8FromWide(path));
            }
            return paths;
        },
    };
    return tree;
}

// One of the device's strings through `get` (HidD_GetProductString and the like); empty when it
// has none. A USB string descriptor holds at most 126 characters.
template <typename Get>
std::string DeviceString(Get get, HANDLE device) {
    wchar_t text[128] = {};
    if (!get(device, text, sizeof text - sizeof(wchar_t))) {
        return {};
    }
    return Utf8FromWide(text);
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
        std::vector<win32::FoundCollection> found;
        if (!IsAvailable()) {
            return {};
        }
        std::lock_guard lock(m_stringsMutex);
        std::map<std::wstring, DeviceStrings> strings;
        for (const win32::PresentInterface& present : win32::SearchInterfaces(m_hidClass).found) {
            // No access asked for: the identity can be read even of a device another program
            // (or the system, for keyboards and mice) holds open.
            const Handle device(CreateFileW(present.path.c_str(), 0, SHARE_ALL, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (!device.Valid() || !m_dll->GetAttributes(device.Get(), &attributes)) {
                continue;
            }
            auto known = m_strings.find(present.path);
            const DeviceStrings& its =
                known != m_strings.end()
                    ? strings.insert(m_strings.extract(known)).position->second
                    : strings
                          .emplace(present.path,
                                   DeviceStrings{
                                       DeviceString(m_dll->GetProductString, device.Get()),
                                       DeviceString(m_dll->GetSerialNumberString, device.Get())})
                          .first->second;
            std::optional<std::uint16_t> usagePage;
            if (const std::optional<CollectionCaps> caps = CapsOf(*m_dll, device.Get())) {
                usagePage = caps->usagePage;
            }
            found.push_back(
                {{Utf8FromWide(present.path.c_str()), attributes.VendorID, attributes.ProductID,
                  win32::UsbPortOf(present.node, SystemDeviceTree()), its.product,
                  its.serialNumber},
                 usagePage});
        }
        // What is gone is forgotten: a device plugged in again is asked anew.
        m_strings = std::move(strings);
        // SetupAPI's order follows the device tree; the order given is the same for the same
        // devices, and puts a device's vendor-defined collection before its others.
        return win32::InSearchOrder(std::move(found));
    }

    // The lock is a named kernel object of the device instance (DeviceLock.h), made before the
    // interface is opened.
    std::shared_ptr<IHidDevice> Open(const std::string& path, HidOpenFailure* failure) override {
        return OpenLocked(path, failure, [this](const std::string& device, std::string& reason) {
            return OpenPath(device, reason);
        });
    }

    std::uint64_t Subscribe(RemovalReceiver receiver) override {
        const std::uint64_t token = m_subscribers.Add(std::move(receiver));
        m_window->Start();
        return token;
    }
    void Unsubscribe(std::uint64_t token) override { m_subscribers.Remove(token); }

    std::string RemovalNoticeFailure() const override { return m_window->Failure(); }

private:
    std::shared_ptr<IHidDevice> OpenPath(const std::string& path, std::string& reason) {
        if (!IsAvailable()) {
            reason = "HID support could not be initialised";
            return nullptr;
        }
        const std::wstring wide = WideFromUtf8(path);
        Handle writer(CreateFileW(wide.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
        if (!writer.Valid()) {
            reason = SystemErrorText(GetLastError());
            return nullptr;
        }
        const std::optional<CollectionCaps> caps = CapsOf(*m_dll, writer.Get());
        if (!caps) {
            reason = "its report lengths cannot be read: " + SystemErrorText(GetLastError());
            return nullptr;
        }
        if (std::string refusal = win32::ReportLengthRefusal(*caps); !refusal.empty()) {
            reason = std::move(refusal);
            return nullptr;
        }
        Handle reader(CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
        if (!reader.Valid()) {
            reason = SystemErrorText(GetLastError());
            return nullptr;
        }
        return MakeDevice(m_dll, std::move(writer), std::move(reader), reason);
    }

    std::shared_ptr<CHidDll> m_dll;
    GUID m_hidClass{};
    // The strings of the interfaces the last search found, by path. Asking for them goes to the
    // device itself, and the supervisor searches three times a second: only an interface that is
    // new is asked. (The port is looked up at every search: it is the system's, kept in memory,
    // and an interface path can stay the same when its device moves to another port.)
    struct DeviceStrings {
        std::string product;
        std::string serialNumber;
    };
    std::mutex m_stringsMutex;
    std::map<std::wstring, DeviceStrings> m_strings;
    RemovalSubscribers m_subscribers;
    // Last, so its thread stops before what it delivers to is destroyed.
    std::unique_ptr<win32::CRemovalWindow> m_window;
};

}  // namespace

std::shared_ptr<IHidPlatform> MakeWin32HidPlatform() {
    return std::make_shared<Win32HidPlatform>();
}

std::shared_ptr<IHidDevice> MakeWin32HidDevice(void* writer, void* reader) {
    std::string reason;
    return MakeDevice(nullptr, Handle(writer), Handle(reader), reason);
}

}  // namespace brenvo::hid
