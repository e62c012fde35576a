// The system platform of a build without any HID backend: nothing to find, nothing to open.
#include "SystemHidPlatform.h"

namespace brenvo::hid {
namespace {

class NoHidPlatform final : public IHidPlatform {
public:
    bool IsAvailable() const override { return false; }
    std::vector<HidInterfaceInfo> Enumerate() override { return {}; }
    std::shared_ptr<IHidDevice> Open(const std::string&, HidOpenFailure* failure) override {
        if (failure != nullptr) {
            *failure = {"this build has no USB HID support", false};
        }
        return nullptr;
    }
    std::uint64_t Subscribe(RemovalReceiver) override { return ++m_lastToken; }
    void Unsubscribe(std::uint64_t) override {}
    std::string RemovalNoticeFailure() const override {
        return "this build has no USB HID support";
    }

private:
    std::uint64_t m_lastToken = 0;
};

}  // namespace

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform() {
    return std::make_shared<NoHidPlatform>();
}

}  // namespace brenvo::hid
