#include "HidLink.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace brenvo::hid {
namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CHidLink::CHidLink(std::shared_ptr<IHidPlatform> platform) : m_platform(std::move(platform)) {}

CHidLink::~CHidLink() {
    // The program ends with the link: release the device and any subscription still held.
    m_isOpen.store(false, std::memory_order_release);
    SetDevice(nullptr);
    EndRemovalNotices();
}

std::shared_ptr<IHidDevice> CHidLink::Device() const {
    std::lock_guard lock(m_deviceMutex);
    return m_device;
}

void CHidLink::SetDevice(std::shared_ptr<IHidDevice> device) {
    {
        std::lock_guard lock(m_deviceMutex);
        m_device.swap(device);
    }
    // `device` now holds the replaced one; it closes here unless a worker still uses it.
}

bool CHidLink::Open(int vendorId, int productId, RemovalReceiver onRemoval,
                    const std::string& port) {
    if (port.empty()) {
        return Open(vendorId, productId, std::move(onRemoval), InterfaceFilter());
    }
    return Open(vendorId, productId, std::move(onRemoval),
                [&port](const HidInterfaceInfo& info) { return info.port == port; });
}

bool CHidLink::Open(int vendorId, int productId, RemovalReceiver onRemoval,
                    const InterfaceFilter& accept) {
    m_isOpen.store(false, std::memory_order_release);
    SetDevice(nullptr);
    EndRemovalNotices();
    m_lastOpenFailure = {};
    m_lastSeen.clear();
    if (!m_platform->IsAvailable()) {
        return false;
    }
    if (onRemoval) {
        deviceNotifyHandle = m_platform->Subscribe(std::move(onRemoval));
    }
    const std::vector<HidInterfaceInfo> present = m_platform->Enumerate();
    for (const HidInterfaceInfo& info : present) {
        if (info.vendorId == vendorId) {
            m_lastSeen.push_back(info);
        }
    }
    for (const HidInterfaceInfo& candidate : present) {
        if (candidate.vendorId != vendorId || candidate.productId != productId ||
            (accept && !accept(candidate))) {
            continue;
        }
        HidOpenFailure failure;
        std::shared_ptr<IHidDevice> device = m_platform->Open(candidate.path, &failure);
        if (!device) {
            // Present but not ours to open (permissions, another loader holds it, already gone):
            // try the next, and keep the first reason in case none opens.
            if (m_lastOpenFailure.path.empty()) {
                m_lastOpenFailure = {candidate.path,
                                     failure.reason.empty() ? "cannot be opened" : failure.reason,
                                     failure.inUse};
            }
            continue;
        }
        SetDevice(std::move(device));
        m_isOpen.store(true, std::memory_order_release);
        openDevicePath = candidate.path;
        m_openDevicePort = candidate.port;
        m_lastOpenFailure = {};
        return true;
    }
    EndRemovalNotices();
    return false;
}

void CHidLink::Close() {
    m_isOpen.store(false, std::memory_order_release);
    SetDevice(nullptr);
    EndRemovalNotices();
}

void CHidLink::EndRemovalNotices() {
    m_platform->Unsubscribe(deviceNotifyHandle);
    deviceNotifyHandle = 0;
}

bool CHidLink::IsDevicePath(const char* name) const {
    const std::size_t length = name == nullptr ? 0 : std::strlen(name);
    if (length != openDevicePath.size()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (AsciiLower(name[i]) != AsciiLower(openDevicePath[i])) {
            return false;
        }
    }
    return true;
}

std::uint16_t CHidLink::ReadReport(std::uint8_t* destination, DeviceCallGate* gate) {
    if (!m_isOpen.load(std::memory_order_acquire)) {
        return 0;
    }
    std::shared_ptr<IHidDevice> device = Device();
    if (!device) {
        return 0;
    }
    std::uint8_t report[REPORT_DATA_SIZE];
    const auto started = std::chrono::steady_clock::now();
    if (gate != nullptr) {
        gate->Enter();
    }
    int got = device->ReadReport(report, READ_TIMEOUT);
    if (got < 0) {
        // The device refused the read at once: wait out the rest of the time-out, as a silent
        // device would, so the worker does not spin.
        std::this_thread::sleep_until(started + READ_TIMEOUT);
    }
    if (gate != nullptr && !gate->Leave()) {
        return 0;
    }
    if (got <= 0) {
        return 0;
    }
    // A platform that claims more than a report holds is not believed beyond the report.
    const auto length = static_cast<std::uint16_t>(std::min<int>(got, REPORT_DATA_SIZE));
    std::memcpy(destination, report, length);
    return length;
}

void CHidLink::WriteReports(const std::uint8_t* data, int length, DeviceCallGate* gate) {
    if (length <= 0 || !m_isOpen.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<IHidDevice> device = Device();
    if (!device) {
        return;
    }
    const int count = (length - 1) / static_cast<int>(REPORT_DATA_SIZE) + 1;
    for (int k = 0; k < count; ++k) {
        std::uint8_t report[REPORT_SIZE];
        std::memset(report, 0xFF, sizeof report);
        report[0] = 0;
        const int offset = k * static_cast<int>(REPORT_DATA_SIZE);
        const int sliceLength = std::min(static_cast<int>(REPORT_DATA_SIZE), length - offset);
        std::memcpy(report + 1, data + offset, static_cast<std::size_t>(sliceLength));
        if (gate != nullptr) {
            gate->Enter();
        }
        (void)device->WriteReport(report);  // a lost report shows up as a request without reply
        if (gate != nullptr && !gate->Leave()) {
            return;
        }
    }
}

}  // namespace brenvo::hid
