// The production HID platform on Windows, over the system's own HID support: HID.DLL (loaded at
// run time) for the class GUID and the device's identity, SetupAPI to find the interfaces, and
// file handles on the interface path for the reports.
//
// A device is opened twice, both handles overlapped: one for the writes of the 65-byte output
// reports, one for the reads, so that a write never waits behind a pending read. A read is waited
// for as long as its caller asks, a write 5 s at most (as the Linux kernel bounds it); either is
// then cancelled, and its end waited for, before its buffer goes. A read gives as many data
// bytes as the report held.
//
// At the open, the collection's report lengths (HidP_GetCaps) must be the loader's 65 bytes both
// ways; the search lists a device's collection on the vendor-defined usage page before any other
// it shows (CollectionChoice.h).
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

// The device the platform's Open makes, over two handles (HANDLE) it takes over, both opened for
// overlapped I/O: `writer` for the output reports, `reader` for the input reports. Tests give it
// the two ends of pipes, where no HID device is at hand.
std::shared_ptr<IHidDevice> MakeWin32HidDevice(void* writer, void* reader);

}  // namespace brenvo::hid
