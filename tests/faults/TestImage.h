// Small firmware images for the fault matrix and the soak: made-up code bytes built into an image
// file as brenvo-image builds one, with every data byte kept for comparing with the flash.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CellRun.h"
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

}  // namespace brenvo::faults
