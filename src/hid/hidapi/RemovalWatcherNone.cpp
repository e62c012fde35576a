// Where no watcher is written yet (Windows and macOS tell removals through their window systems'
// device-change notices, which the window receives): Start does nothing, and Failure says so, so
// the caller never takes the silence for "nothing was removed".
#include "RemovalWatcher.h"

namespace brenvo::hid {
namespace {

class NoRemovalWatcher final : public RemovalWatcher {
public:
    void Start() override { m_started = true; }
    std::string Failure() const override {
        return m_started ? "removal notices are not available on this system" : std::string();
    }

private:
    bool m_started = false;
};

}  // namespace

std::unique_ptr<RemovalWatcher> MakeRemovalWatcher(const HidapiOptions&,
                                                   RemovalWatcher::OnRemoved) {
    return std::make_unique<NoRemovalWatcher>();
}

}  // namespace brenvo::hid
