// The device's program flash, as the bootloader lays it out: the bootloader's own code in its first
// 16 KiB, which no request may erase or write, and the application's flash behind it. The image
// checks and the simulated device both take it from here, so that an image the loader accepts is
// one the device can hold.
#pragma once

#include <cstdint>

namespace brenvo {

struct FlashMap {
    std::uint32_t base = 0;            // first address of the flash
    std::uint32_t size = 0;            // bytes of flash, the bootloader's included
    std::uint32_t bootRegionSize = 0;  // the bootloader's bytes at the start

    constexpr std::uint32_t ApplicationStart() const { return base + bootRegionSize; }
    // One past the last byte of the flash.
    constexpr std::uint64_t End() const { return std::uint64_t{base} + size; }
    // Whether [address, address + length) lies in the application's flash.
    constexpr bool InApplication(std::uint64_t address, std::uint64_t length) const {
        return address >= ApplicationStart() && address + length <= End();
    }
};

// The device's flash: 512 KiB of program flash at its physical address 0x1D000000 (the kernel
// segment's 0x9D000000 and 0xBFC00000 boot flash are other names the bootloader does not take).
inline constexpr FlashMap DEVICE_FLASH{0x1D000000, 512 * 1024, 16 * 1024};

}  // namespace brenvo
