// What a full Erase-Program-Verify of an image leaves in the device's application flash: the
// image's data, and 0xFF wherever it has none. Verifying the image's own region says nothing of
// the flash beyond it, where other firmware's bytes may have stayed; the loader therefore also
// compares the whole application flash, window by window, each window's CRC-16 against the one
// computed here.
#pragma once

#include <cstdint>
#include <vector>

#include "Bytes.h"
#include "FlashMap.h"

namespace brenvo {

// The size of each window the application flash is compared in: small enough that a difference
// is found near where it lies, large enough that the sweep stays a few hundred requests.
inline constexpr std::uint32_t VERIFY_WINDOW_SIZE = 1024;

struct FlashWindow {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;  // CRC-16/XMODEM of the window as the image leaves it
};

// The application flash (from flash.ApplicationStart() to its end) as erasing it and programming
// the image's records leaves it. The records are placed as the device places them (a data record
// at the last extended address plus its offset); bytes outside the application flash and records
// that do not decode are left out (a checked image has none).
Bytes ApplicationContent(const Bytes& image, const FlashMap& flash = DEVICE_FLASH);

// The application flash cut into windows of VERIFY_WINDOW_SIZE (the last one shorter when the
// size is no multiple of it), each with the CRC of `content` (as ApplicationContent gives it).
std::vector<FlashWindow> VerifyWindows(const Bytes& content, const FlashMap& flash = DEVICE_FLASH);

}  // namespace brenvo
