// The production HID platform on Windows, over the system's own HID support: HID.DLL (loaded at
// run time) for the class GUID and the device's identity, SetupAPI to find the interfaces, and
// file handles on the interface path for the reports.
//
// A device is opened twice: one handle for synchronous writes of the 65-byte output reports, one
// for overlapped reads, so that a read can be waited for with a time-out and cancelled, while a
// write never waits behind a pending read.
//
// Removal notices come from the system's device-change broadcasts for the HID interface class, to
// a message-only window that the platform owns on a thread of its own, started with the first
// subscription (see RemovalWindow.h). The notice names the interface path as the system gives it
// (which may differ in letter case from the enumerated path); receivers compare paths regardless
// of case.
#pragma once

#include <memory>

#include "HidPlatform.h"

namespace brenvo::hid {

std::shared_ptr<IHidPlatform> MakeWin32HidPlatform();

}  // namespace brenvo::hid
