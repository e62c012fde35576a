#include "BuildCommand.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "FileNames.h"
#include "FileRead.h"
#include "HexText.h"
#include "ImageBuilder.h"
#include "ImageCheck.h"
#include "ImageLoad.h"
#include "TempFile.h"
#include "Usage.h"

namespace brenvo::imagetool {
namespace {

// Where the image goes: `output` itself, or the file a symbolic link there names. Empty, with
// `error` set, when something other than a regular file is there: a rename would put a plain file
// in place of a device node (/dev/full), a FIFO or a directory.
std::string OutputTarget(const std::string& output, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path path = brenvo::platform::PathFromName(output);
    const auto notRegular = [&] {
        error = "the output " + Named(output) +
                " is not a regular file (a device, FIFO or socket): only a regular file is "
                "replaced";
        return std::string();
    };
    if (brenvo::platform::IsDevice(path)) {  // NUL on Windows, which looks like no file at all
        return notRegular();
    }
    std::error_code failed;
    const fs::file_status status = fs::status(path, failed);
    if (status.type() == fs::file_type::not_found) {
        if (fs::is_symlink(fs::symlink_status(path, failed))) {
            error = Named(output) + ": a symbolic link to nothing; not followed";
            return {};
        }
        return output;  // a new file
    }
    if (failed) {
        error = "cannot write " + Named(output) + ": " + failed.message();
        return {};
    }
    if (fs::is_directory(status)) {
        error = "the output " + Named(output) + " is a directory";
        return {};
    }
    if (!fs::is_regular_file(status)) {
        return notRegular();
    }
    const fs::path real = fs::canonical(path, failed);
    if (failed) {
        error = "cannot write " + Named(output) + ": " + failed.message();
        return {};
    }
    return brenvo::platform::NameFromPath(real);
}

// Written beside the target, under a short name that fits whatever the target's length, and
// renamed over it, so a failed write leaves no half image and the old image, if any, stays until
// the new one is whole.
bool WriteImage(const std::string& output, const brenvo::Bytes& image, std::string& error) {
    const std::string target = OutputTarget(output, error);
    if (target.empty()) {
        return false;
    }
    const std::filesystem::path targetPath = brenvo::platform::PathFromName(target);
    std::filesystem::path directory = targetPath.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    std::string reason;
    const std::unique_ptr<brenvo::platform::CTempFile> temporary =
        brenvo::platform::CTempFile::Create(directory, ".brenvo-", ".tmp", reason);
    if (!temporary || !temporary->Write(image.data(), image.size(), reason) ||
        !temporary->MoveOver(targetPath, reason)) {
        error = "cannot write " + Named(output) + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

int Build(const std::vector<std::string>& args) {
    std::string input;
    std::string output;
    brenvo::BuildOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (arg == "--merge") {
            options.merge = true;
        } else if (arg == "--region" && i + 1 < args.size()) {
            const brenvo::RegionParse region = brenvo::ParseRegion(args[++i]);
            if (!region.ok) {
                return Fail(EXIT_USAGE, region.error);
            }
            options.region = region.region;
        } else if (input.empty() && !arg.empty() && arg[0] != '-') {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty()) {
        return Usage();
    }
    // Same file by any name, links included: writing the image would destroy the HEX source.
    std::error_code ignored;
    if (std::filesystem::equivalent(brenvo::platform::PathFromName(input),
                                    brenvo::platform::PathFromName(output), ignored)) {
        return Fail(EXIT_USAGE, "the output " + Named(output) + " is the input");
    }
    const brenvo::FileRead file = brenvo::ReadWholeFile(input);
    if (!file.ok) {
        return Fail(EXIT_UNREADABLE, Named(input) + ": " + file.error);
    }
    if (brenvo::HasImageMagic(file.bytes)) {
        return Fail(EXIT_WRONG_KIND, Named(input) +
                                         ": already a built firmware image, not an Intel HEX "
                                         "file; `brenvo-image info` checks it");
    }
    if (!brenvo::LooksLikeHex(file.bytes)) {
        const std::string advice = brenvo::TextEncodingAdvice(file.bytes);
        return Fail(EXIT_WRONG_KIND, Named(input) + ": not an Intel HEX file" +
                                         (advice.empty() ? "" : "; " + advice));
    }
    std::istringstream text(std::string(file.bytes.begin(), file.bytes.end()));
    const brenvo::HexResult hex = brenvo::ParseIntelHex(text);
    if (!hex.ok) {
        return Fail(EXIT_NOT_BUILT, Named(input) + ": " + hex.error);
    }
    const brenvo::BuildResult built = brenvo::BuildImage(hex.file, options);
    for (const std::string& warning : built.warnings) {
        std::cerr << "brenvo-image: warning: " << warning << "\n";
    }
    if (!built.ok) {
        return Fail(EXIT_NOT_BUILT, Named(input) + ": " + built.error);
    }
    // The loader refuses what the device cannot take: so does the tool that makes images.
    const brenvo::ImageCheck check = brenvo::CheckImage(built.image);
    if (!check.ok) {
        return Fail(EXIT_NOT_BUILT, Named(input) + ": " + check.reason);
    }
    std::string error;
    if (!WriteImage(output, built.image, error)) {
        return Fail(EXIT_UNWRITABLE, error);
    }
    const brenvo::ImageReport report = brenvo::InspectImage(built.image);
    std::printf("%s: %u records, verify %s + %s, CRC %s\n", Named(output).c_str(),
                report.recordCount, brenvo::Hex32(report.verifyAddress).c_str(),
                brenvo::HexText(report.verifyLength, 1).c_str(),
                brenvo::Hex16(report.imageCrc).c_str());
    return EXIT_OK;
}

}  // namespace brenvo::imagetool
