/*
 * Decides from the first bytes, not from the file name, what a file is, and brings both kinds to
 * the same check. LoadImageFile reads the file and LoadImageBytes does the rest: a built image is
 * taken over as it is, HEX text is parsed and built, and anything else is refused. Both kinds then
 * go through CheckImage, and only an image that passes is put in the result. Failures go through
 * Refuse, which leaves ok false and the image null.
 */
#include "ImageLoad.h"

#include <sstream>
#include <string_view>

#include "EscapeText.h"
#include "FileRead.h"

namespace brenvo {
namespace {

// Only the message gets the escaped path; load.path keeps the path as it was given.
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

// The first character that is not blank decides: a colon means HEX, anything else does not. Empty
// or blank input gives false. The rest of the text is left for ParseIntelHex to judge.
bool LooksLikeHex(const Bytes& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    }
    for (char c : text) {
        if (c == ':') {
            return true;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return false;
}

std::string TextEncodingAdvice(const Bytes& bytes) {
    // The two UTF-16 byte-order marks, little-endian and then big-endian. Neither byte is a blank
    // or a colon, so LooksLikeHex has already turned such a file down.
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return "it is UTF-16 text; save the HEX file as ASCII (or UTF-8) text";
    }
    return {};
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
        const std::string advice = TextEncodingAdvice(bytes);
        return Refuse(path, "neither a firmware image (\"CKZ \") nor an Intel HEX file" +
                                (advice.empty() ? "" : "; " + advice));
    }
    image->check = CheckImage(image->bytes, flash);
    if (!image->check.ok) {
        // Refuse starts a new result, so the build warnings have to be copied into it. Those of
        // the failed check are not added.
        ImageLoad refused = Refuse(path, image->check.reason);
        refused.warnings = image->warnings;
        return refused;
    }
    image->warnings.insert(image->warnings.end(), image->check.warnings.begin(),
                           image->check.warnings.end());
    ImageLoad load;
    load.ok = true;
    load.path = path;
    // Must come before the next line, which moves the image away and leaves this pointer null.
    load.warnings = image->warnings;
    load.image = std::move(image);
    return load;
}

}  // namespace brenvo
