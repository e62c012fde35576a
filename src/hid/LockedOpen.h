// Opening a device under its lock, as the system's platforms do: the lock first, so that a device
// another loader holds is never opened at all, and then the device object that keeps it. The lock
// goes with that object, not with the link: an engine worker left behind with the device keeps
// the device locked for as long as it can still write to it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "DeviceLock.h"
#include "HidPlatform.h"

namespace brenvo::hid {

// An open device and its lock, released in that order: the device closes before another loader
// may open it.
class CLockedDevice final : public IHidDevice {
public:
    CLockedDevice(std::unique_ptr<platform::CDeviceLock> lock, std::shared_ptr<IHidDevice> device)
        : m_lock(std::move(lock)), m_device(std::move(device)) {}

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        return m_device->ReadReport(data, timeout);
    }
    bool WriteReport(const std::uint8_t* report) override { return m_device->WriteReport(report); }

private:
    // Declared first, so destroyed last.
    std::unique_ptr<platform::CDeviceLock> m_lock;
    std::shared_ptr<IHidDevice> m_device;
};

// Takes the lock of the device at `path`, then opens it with `open(path, reason)`, which gives the
// device or null and why. With the lock refused, `open` is not called.
template <class Opener>
std::shared_ptr<IHidDevice> OpenLocked(const std::string& path, HidOpenFailure* failure,
                                       Opener open) {
    platform::CDeviceLock::Attempt attempt = platform::CDeviceLock::Acquire(path);
    if (!attempt.lock) {
        if (failure != nullptr) {
            *failure = {attempt.refusal, attempt.held};
        }
        return nullptr;
    }
    std::string reason;
    std::shared_ptr<IHidDevice> device = open(path, reason);
    if (!device) {
        if (failure != nullptr) {
            *failure = {reason.empty() ? "cannot be opened" : reason, false};
        }
        return nullptr;
    }
    return std::make_shared<CLockedDevice>(std::move(attempt.lock), std::move(device));
}

}  // namespace brenvo::hid
