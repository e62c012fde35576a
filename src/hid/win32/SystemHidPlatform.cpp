/*
 * Makes the Win32 implementation the system's HID platform by forwarding to its factory.
 */
#include "SystemHidPlatform.h"

#include "Win32HidPlatform.h"

namespace brenvo::hid {

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform() {
    return MakeWin32HidPlatform();
}

}  // namespace brenvo::hid
