// What both ways of running a cell share: judging the flash the run left, and finding its
// result line.
#include "CellRun.h"

#include <algorithm>
#include <sstream>

namespace brenvo::faults {

bool FlashHolds(const std::vector<std::uint8_t>& flash, std::uint32_t base, const Memory& image) {
    if (image.empty()) {
        return false;
    }
    for (const auto& [address, value] : image) {
        if (address < base || address - base >= flash.size() || flash[address - base] != value) {
            return false;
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
