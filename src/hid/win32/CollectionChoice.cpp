/*
 * Judges and orders HID collections from numbers already read, without touching a device. The
 * order rests on the same vendor-page test that callers can use on its own, and the length check
 * is independent of it.
 */
#include "CollectionChoice.h"

#include <algorithm>

namespace brenvo::hid::win32 {

bool IsVendorDefinedPage(std::uint16_t usagePage) {
    return usagePage >= FIRST_VENDOR_USAGE_PAGE;
}

std::string ReportLengthRefusal(const CollectionCaps& caps) {
    if (caps.inputReportLength == REPORT_SIZE && caps.outputReportLength == REPORT_SIZE) {
        return {};
    }
    return "its HID reports are " + std::to_string(caps.inputReportLength) + " bytes in and " +
           std::to_string(caps.outputReportLength) + " bytes out, not " +
           std::to_string(REPORT_SIZE) + " (" + std::to_string(REPORT_DATA_SIZE) +
           " data bytes and the report id)";
}

std::vector<HidInterfaceInfo> InSearchOrder(std::vector<FoundCollection> found) {
    // An unread usage page counts as not vendor-defined, so that interface is still tried, only
    // later.
    const auto vendor = [](const FoundCollection& collection) {
        return collection.usagePage && IsVendorDefinedPage(*collection.usagePage);
    };
    // For example, b on 0xFF00, a on 0x000C and c with no page come out as b, a, c.
    std::sort(found.begin(), found.end(), [&](const FoundCollection& a, const FoundCollection& b) {
        if (vendor(a) != vendor(b)) {
            return vendor(a);
        }
        return a.info.path < b.info.path;
    });
    std::vector<HidInterfaceInfo> ordered;
    ordered.reserve(found.size());
    for (FoundCollection& collection : found) {
        ordered.push_back(std::move(collection.info));
    }
    return ordered;
}

}  // namespace brenvo::hid::win32
