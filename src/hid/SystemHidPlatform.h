// The HID platform of the system the program runs on: the Win32 backend on Windows, hidapi where
// it was found, and otherwise a platform that has no HID support (the program still builds and
// runs on the simulated device).
#pragma once

#include <memory>

#include "HidPlatform.h"

namespace brenvo::hid {

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform();

}  // namespace brenvo::hid
