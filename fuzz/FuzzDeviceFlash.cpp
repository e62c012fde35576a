// Arbitrary CMD_PROGRAM chunks into the simulated device's flash: a rejected chunk writes nothing,
// and nothing ever lands in the bootloader's region.
#include <cstdlib>

#include "DeviceFlash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvo::sim;
    SimConfig config;
    config.flashBase = 0;        // small addresses, so random records land inside the flash
    config.flashSize = 0x12000;  // room for a segment that wraps above the boot region
    config.bootRegionSize = 0x1000;
    DeviceFlash flash(config);
    const std::vector<std::uint8_t> before = flash.Contents();
    const brenvo::Bytes chunk(data, data + size);
    const bool accepted = flash.Program(chunk);
    const auto& after = flash.Contents();
    if (!accepted && after != before) {
        std::abort();
    }
    if (!std::equal(before.begin(), before.begin() + config.bootRegionSize, after.begin())) {
        std::abort();
    }
    return 0;
}
