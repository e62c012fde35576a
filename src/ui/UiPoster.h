// Carries what other threads report to the window onto its own thread: the engine's notices (from
// its worker) and device removals (from a thread of the HID platform). Both go into one queue and
// are handled on the user-interface thread in the order they were posted, by the core's
// HandleNotice and OnDeviceChange.
#pragma once

#include <cstdint>
#include <string>

#include "NoticeTarget.h"

namespace brenvo::ui {

class IUiPoster : public INoticeTarget {
public:
    // Any thread; must not block.
    virtual void PostDeviceChange(unsigned eventCode, std::string path) = 0;
};

}  // namespace brenvo::ui
