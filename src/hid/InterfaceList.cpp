/*
 * Filters one enumeration by ids and probes each match with a real open, giving a snapshot that
 * can be stale once returned.
 */
#include "InterfaceList.h"

#include <algorithm>

namespace brenvo::hid {

std::vector<InterfaceAccess> ListInterfaces(IHidPlatform& platform, std::uint16_t vendorId,
                                            const std::vector<std::uint16_t>& productIds) {
    std::vector<InterfaceAccess> found;
    for (const HidInterfaceInfo& info : platform.Enumerate()) {
        if (info.vendorId != vendorId ||
            std::find(productIds.begin(), productIds.end(), info.productId) == productIds.end()) {
            continue;
        }
        InterfaceAccess access{info, false, {}};
        HidOpenFailure failure;
        // The returned pointer is a temporary, so this probe's reference is gone before the next
        // interface is tried.
        access.openable = platform.Open(info.path, &failure) != nullptr;
        if (!access.openable) {
            // An empty reason gets a stock text, so a refused entry never has a blank failure.
            access.failure = failure.reason.empty() ? "cannot be opened" : failure.reason;
            access.inUse = failure.inUse;
        }
        found.push_back(std::move(access));
    }
    return found;
}

}  // namespace brenvo::hid
