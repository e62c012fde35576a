// Which HID collection of a device the loader talks to on Windows, and whether it can. Windows
// shows each top-level collection of a device's report descriptor as an interface of its own,
// with its own path: beside the collection the loader's reports go through, on the
// vendor-defined usage page (0xFF00..0xFFFF), the device may show a consumer-control or other
// standard one, and paths sort in no meaningful order. And a report on Windows is exactly as long
// as the collection says, the report id byte included: a collection whose reports are not the
// loader's 65 bytes is refused at the open, saying what it has, rather than failing every write.
//
// Pure functions of the numbers HidP_GetCaps gives, testable without a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HidPlatform.h"

namespace brenvo::hid::win32 {

// Of a collection's capabilities (HIDP_CAPS), what the choice and the check look at.
struct CollectionCaps {
    std::uint16_t usagePage = 0;
    std::uint16_t inputReportLength = 0;  // bytes, the report id's included
    std::uint16_t outputReportLength = 0;
};

inline constexpr std::uint16_t FIRST_VENDOR_USAGE_PAGE = 0xFF00;

bool IsVendorDefinedPage(std::uint16_t usagePage);

// Empty when the collection's input and output reports are both REPORT_SIZE bytes; otherwise
// why the loader cannot use it, with the lengths it has.
std::string ReportLengthRefusal(const CollectionCaps& caps);

// An interface the search found, with its collection's usage page (none when it could not be
// read).
struct FoundCollection {
    HidInterfaceInfo info;
    std::optional<std::uint16_t> usagePage;
};

// The interfaces in the order the link tries them (it opens the first that matches): those on a
// vendor-defined page first, so that a device's own collection is chosen over another it shows
// beside it; within each group by path, so that the same devices always come in the same order.
std::vector<HidInterfaceInfo> InSearchOrder(std::vector<FoundCollection> found);

}  // namespace brenvo::hid::win32
