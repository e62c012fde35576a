#include "ImageLoad.h"

#include <sstream>

#include "EscapeText.h"
#include "FileRead.h"

namespace brenvo {
namespace {

ImageLoad Refuse(const std::string& path, const std::string& why, bool usageError = false) {
    ImageLoad load;
    load.path = path;
    load.error = EscapeControl(path) + ": " + why;
    load.usageError = usageError;
    return load;
}

}  // namespace

bool HasImageMagic(const Bytes& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'C' && bytes[1] == 'K' && bytes[2] == 'Z' &&
           bytes[3] == ' ';
}

bool LooksLikeHex(const Bytes& bytes) {
    for (std::uint8_t byte : bytes) {
        if (byte == ':') {
            return true;
        }
        if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n') {
            return false;
        }
    }
    return false;
}

ImageLoad LoadImageFile(const std::string& path, const BuildOptions& options, bool hexOptionsGiven,
                        const FlashMap& flash) {
    FileRead file = ReadWholeFile(path);
    if (!file.ok) {
        return Refuse(path, file.error);
    }
    return LoadImageBytes(path, std::move(file.bytes), options, hexOptionsGiven, flash);
}

ImageLoad LoadImageBytes(const std::string& path, Bytes bytes, const BuildOptions& options,
                         bool hexOptionsGiven, const FlashMap& flash) {
    auto image = std::make_shared<CheckedImage>();
    image->path = path;
    if (HasImageMagic(bytes)) {
        if (hexOptionsGiven) {
            return Refuse(path, "a built firmware image: --merge and --region apply to HEX input",
                          true);
        }
        image->bytes = std::move(bytes);
    } else if (LooksLikeHex(bytes)) {
        std::istringstream text(std::string(bytes.begin(), bytes.end()));
        const HexResult hex = ParseIntelHex(text);
        if (!hex.ok) {
            return Refuse(path, hex.error);
        }
        BuildResult built = BuildImage(hex.file, options);
        if (!built.ok) {
            return Refuse(path, built.error);
        }
        image->fromHex = true;
        image->bytes = std::move(built.image);
        image->warnings = std::move(built.warnings);
    } else {
        return Refuse(path, "neither a firmware image (\"CKZ \") nor an Intel HEX file");
    }
    image->check = CheckImage(image->bytes, flash);
    if (!image->check.ok) {
        ImageLoad refused = Refuse(path, image->check.reason);
        refused.warnings = image->warnings;
        return refused;
    }
    ImageLoad load;
    load.ok = true;
    load.path = path;
    load.warnings = image->warnings;
    load.image = std::move(image);
    return load;
}

}  // namespace brenvo
