// What both ways of running a cell share: judging the flash the run left, and finding its
// result line.
#include "CellRun.h"

#include <algorithm>
#include <sstream>

namespace brenvo::faults {

bool FlashHolds(const std::vector<std::uint8_t>& flash, std::uint32_t base,
                std::uint32_t bootRegionSize, const Memory& image) {
    // What a full Erase-Program-Verify leaves: every byte of the image, and 0xFF everywhere else
    // in the application flash, so that another firmware's leftover block fails it.
    if (image.empty() || flash.size() <= bootRegionSize) {
        return false;
    }
    for (std::size_t at = bootRegionSize; at < flash.size(); ++at) {
        const auto found = image.find(base + static_cast<std::uint32_t>(at));
        if (flash[at] != (found == image.end() ? 0xFF : found->second)) {
            return false;
        }
    }
    for (const auto& [address, value] : image) {
        if (address < base + bootRegionSize || address - base >= flash.size()) {
            return false;  // a byte the application flash cannot hold
        }
    }
    return true;
}

bool ApplicationBlank(const std::vector<std::uint8_t>& flash, std::uint32_t bootRegionSize) {
    return flash.size() > bootRegionSize && std::all_of(flash.begin() + bootRegionSize, flash.end(),
                                                        [](std::uint8_t b) { return b == 0xFF; });
}

std::string ResultLine(const std::string& err) {
    static const std::string PREFIX = "brenvo-flash: ";
    std::istringstream in(err);
    std::string result;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(PREFIX, 0) == 0) {
            result = line.substr(PREFIX.size());
        }
    }
    return result;
}

}  // namespace brenvo::faults
