/*
 * Makes the hidapi implementation the system's HID platform by forwarding to its factory.
 */
#include "SystemHidPlatform.h"

#include "HidapiPlatform.h"

namespace brenvo::hid {

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform() {
    return MakeHidapiPlatform();
}

}  // namespace brenvo::hid
