// Small firmware images for the fault matrix and the soak: made-up code bytes built into an image
// file as brenvo-image builds one, with every data byte kept for comparing with the flash.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CellRun.h"
#include "DeviceFrames.h"
#include "FlashMap.h"
#include "ImageBuilder.h"
#include "SyntheticFirmware.h"

namespace brenvo::faults {

inline constexpr std::uint32_t APPLICATION_START = DEVICE_FLASH.ApplicationStart();

struct BuiltImage {
    std::string path;
    Memory memory;  // every data byte, by address
    Bytes bytes;    // the image file
};

inline std::optional<BuiltImage> BuildTestImage(const std::filesystem::path& path,
                                                const SyntheticFirmwareOptions& options) {
    const HexFile hex = SyntheticFirmware(options);
    const BuildResult built = BuildImage(hex, {});
    if (!built.ok) {
        return std::nullopt;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.image.data()),
              static_cast<std::streamsize>(built.image.size()));
    if (!out.flush()) {
        return std::nullopt;
    }
    return BuiltImage{path.string(), hex.Memory(), built.image};
}

// Whether the framed reply with `payload` holds a DLE (after its start), for split-at-dle to split
// at.
inline bool HasDle(const Bytes& payload) {
    const Bytes frame = sim::FrameReply(payload);
    return std::find(frame.begin() + 1, frame.end(), DLE) != frame.end();
}

inline Bytes VerifyReply(const Bytes& image) {
    // The image header keeps the CRC the device must answer at bytes 16 and 17.
    return {CMD_VERIFY, image[16], image[17]};
}

// A few chunks of 16-byte records: enough for a first, a middle and a last chunk apart.
inline constexpr std::uint32_t MATRIX_IMAGE_BYTES = 1024;

// The image every grid cell flashes, at `path`: of the made-up firmwares, the first whose image
// CRC puts a DLE into the verify reply, so split-at-dle has one to split at there too. `options`
// is what it was made from.
inline std::optional<BuiltImage> BuildMatrixImage(const std::filesystem::path& path,
                                                  SyntheticFirmwareOptions& options) {
    for (std::uint32_t seed = 1; seed < 1000; ++seed) {
        options = {APPLICATION_START, MATRIX_IMAGE_BYTES, seed};
        const auto image = BuildTestImage(path, options);
        if (image && HasDle(VerifyReply(image->bytes))) {
            return image;
        }
    }
    return std::nullopt;
}

}  // namespace brenvo::faults
