// A HID platform in front of another whose reads never wait: a read gives what is already there
// and 0 otherwise. The fuzz targets step the engine pass by pass on a fake clock, and a read that
// waited out the link's time-out in real time would cost 100 ms an input.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HidPlatform.h"

namespace brenvo::fuzz {

class CPromptReadPlatform final : public hid::IHidPlatform {
public:
    explicit CPromptReadPlatform(std::shared_ptr<hid::IHidPlatform> inner)
        : m_inner(std::move(inner)) {}

    bool IsAvailable() const override { return m_inner->IsAvailable(); }
    std::vector<hid::HidInterfaceInfo> Enumerate() override { return m_inner->Enumerate(); }
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override {
        std::shared_ptr<hid::IHidDevice> device = m_inner->Open(path, failure);
        return device ? std::make_shared<Device>(std::move(device)) : nullptr;
    }
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override {
        return m_inner->Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_inner->Unsubscribe(token); }

private:
    class Device final : public hid::IHidDevice {
    public:
        explicit Device(std::shared_ptr<hid::IHidDevice> inner) : m_inner(std::move(inner)) {}
        int ReadReport(std::uint8_t* data, std::chrono::milliseconds) override {
            return m_inner->ReadReport(data, std::chrono::milliseconds(0));
        }
        bool WriteReport(const std::uint8_t* report) override {
            return m_inner->WriteReport(report);
        }

    private:
        std::shared_ptr<hid::IHidDevice> m_inner;
    };

    std::shared_ptr<hid::IHidPlatform> m_inner;
};

}  // namespace brenvo::fuzz
