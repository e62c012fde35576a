// From a path to an image ready to program: the file read once (FileRead.h), a firmware image
// taken as it is or an Intel HEX file built in memory as `brenvo-image build` builds it, and the
// result checked by the one rule (ImageCheck.h). The window's Load File and brenvo-flash both come
// here, so they accept the same files and refuse the others with the same reasons.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ImageBuilder.h"
#include "ImageCheck.h"

namespace brenvo {

// An image that passed the check: the bytes everything after the load uses (programming,
// verifying, hashing, reports), never the file again.
struct CheckedImage {
    std::string path;  // the file it came from, as chosen (the HEX file for a built image)
    bool fromHex = false;
    Bytes bytes;                        // header and records
    std::vector<std::string> warnings;  // it is good, but something deserves a look
    ImageCheck check;
};

struct ImageLoad {
    bool ok = false;
    std::string path;  // the file as chosen, whether it loaded or not
    // When not ok: one line, naming the file once (control characters escaped) and why.
    std::string error;
    // HEX options were given for a file that is already an image.
    bool usageError = false;
    std::shared_ptr<const CheckedImage> image;  // set when ok
    // What building a HEX file found worth a look, whether the image then passed or not.
    std::vector<std::string> warnings;
};

// Reads `path` once and makes it an image: "CKZ " files as they are, Intel HEX files built with
// `options`. `hexOptionsGiven` refuses a firmware image as a usage error, since options meant for
// building cannot apply to it. Then the image must pass CheckImage against `flash`.
ImageLoad LoadImageFile(const std::string& path, const BuildOptions& options = {},
                        bool hexOptionsGiven = false, const FlashMap& flash = DEVICE_FLASH);

// The same for bytes already read from `path`.
ImageLoad LoadImageBytes(const std::string& path, Bytes bytes, const BuildOptions& options = {},
                         bool hexOptionsGiven = false, const FlashMap& flash = DEVICE_FLASH);

// Whether the bytes start as a firmware image, or as an Intel HEX file (its first record's colon,
// perhaps behind a UTF-8 byte-order mark and blank space).
bool HasImageMagic(const Bytes& bytes);
bool LooksLikeHex(const Bytes& bytes);

// For bytes that are neither: what to do when they are text a HEX reader cannot take (UTF-16, as
// Notepad's "Unicode" and PowerShell's > write it); empty otherwise.
std::string TextEncodingAdvice(const Bytes& bytes);

}  // namespace brenvo
