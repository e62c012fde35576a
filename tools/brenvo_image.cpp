// brenvo-image: builds a firmware image from an Intel HEX file, and shows and checks an image.
//
//   brenvo-image build firmware.hex -o firmware.bin [--merge] [--region ADDRESS:LENGTH]
//   brenvo-image info firmware.bin
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Arguments.h"
#include "EscapeText.h"
#include "FileNames.h"
#include "FileRead.h"
#include "HexText.h"
#include "ImageBuilder.h"
#include "ImageCheck.h"
#include "ImageLoad.h"
#include "LittleEndian.h"
#include "TempFile.h"
#include "Version.h"

namespace {

// What each way of ending means; documented in --help and docs/cli.md.
enum ExitCode : int {
    EXIT_OK = 0,          // built; info: the image is good
    EXIT_BAD_IMAGE = 1,   // info: the image fails the loader's check
    EXIT_USAGE = 2,       // the command line is wrong
    EXIT_UNREADABLE = 3,  // the input cannot be read (missing, not a regular file, too large)
    EXIT_WRONG_KIND = 4,  // info on a HEX file, build on a built image, or neither
    EXIT_NOT_BUILT = 5,   // build: the HEX file is malformed or makes no image the device takes
    EXIT_UNWRITABLE = 6,  // build: the output cannot be written
    EXIT_INTERNAL = 7,    // the tool failed in itself (out of memory, say)
};

constexpr const char* USAGE =
    "usage: brenvo-image build FIRMWARE.hex -o FIRMWARE.bin [--merge] [--region ADDRESS:LENGTH]\n"
    "       brenvo-image info FIRMWARE.bin\n"
    "       brenvo-image --help | --version\n";

constexpr const char* HELP =
    "\n"
    "build   reads an Intel HEX file and writes the firmware image that the loader programs.\n"
    "        --merge   joins contiguous data into fewer, longer records, which program faster\n"
    "        --region  the region the device's CRC checks, ADDRESS:LENGTH (decimal, or hex with\n"
    "                  0x); it must cover all the data. By default the lowest to the highest\n"
    "                  data address.\n"
    "        The image must pass the loader's check (as info does), its data inside the\n"
    "        device's application flash. The output is written whole beside its target and\n"
    "        renamed over it; only a regular file is replaced.\n"
    "info    shows an image's header and checks it as the loader does before programming.\n"
    "\n"
    "exit codes: 0 done (info: the image is good), 1 info: the image is bad, 2 usage error,\n"
    "            3 the input cannot be read, 4 the input is not what the command takes\n"
    "            (a HEX file for info, a built image for build), 5 build: the HEX file is\n"
    "            malformed or makes no image the device takes, 6 the output cannot be written,\n"
    "            7 an internal error\n";

int Usage() {
    std::cerr << USAGE;
    return EXIT_USAGE;
}

int Fail(int code, const std::string& what) {
    std::cerr << "brenvo-image: " << what << "\n";
    return code;
}

// A file's name in a message: once, with its control characters spelled out.
std::string Named(const std::string& path) {
    return brenvo::EscapeControl(path);
}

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

// `args` are the arguments after the program's name, the command first.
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

int Info(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return Usage();
    }
    const std::string& path = args[1];
    const brenvo::FileRead file = brenvo::ReadWholeFile(path);
    if (!file.ok) {
        return Fail(EXIT_UNREADABLE, Named(path) + ": " + file.error);
    }
    const brenvo::Bytes& image = file.bytes;
    if (!brenvo::HasImageMagic(image) && brenvo::LooksLikeHex(image)) {
        return Fail(EXIT_WRONG_KIND, Named(path) +
                                         ": an Intel HEX file, not a built image; make one with "
                                         "`brenvo-image build " +
                                         Named(path) + " -o FIRMWARE.bin`");
    }
    const brenvo::ImageCheck check = brenvo::CheckImage(image);
    brenvo::Bytes header = image;
    header.resize(std::max<std::size_t>(image.size(), 32), 0);
    const auto yesNo = [](bool good) { return good ? "yes" : "NO"; };
    std::printf("file:            %s (%zu bytes)\n", Named(path).c_str(), image.size());
    std::printf("header whole:    %s\n", yesNo(image.size() >= 32));
    std::printf("magic \"CKZ \":    %s\n", yesNo(brenvo::HasImageMagic(image)));
    std::printf("record count:    %u in the header, %u checked\n",
                brenvo::ReadLe32(header.data() + 4), check.recordsPresent);
    std::printf("verify region:   %s + %s\n",
                brenvo::Hex32(brenvo::ReadLe32(header.data() + 8)).c_str(),
                brenvo::HexText(brenvo::ReadLe32(header.data() + 12), 1).c_str());
    const auto imageCrc = static_cast<std::uint16_t>(header[16] | header[17] << 8);
    if (check.regionCrcKnown) {
        std::printf("image CRC:       %s in the header, %s from the records\n",
                    brenvo::Hex16(imageCrc).c_str(), brenvo::Hex16(check.regionCrc).c_str());
    } else {
        std::printf("image CRC:       %s in the header\n", brenvo::Hex16(imageCrc).c_str());
    }
    if (check.hasData) {
        std::printf("data span:       %s .. %s\n", brenvo::Hex32(check.dataStart).c_str(),
                    brenvo::Hex32(check.dataEnd - 1).c_str());
    } else {
        std::printf("data span:       none found\n");
    }
    std::printf("flash allowed:   %s .. %s\n",
                brenvo::Hex32(brenvo::DEVICE_FLASH.ApplicationStart()).c_str(),
                brenvo::Hex32(brenvo::DEVICE_FLASH.End() - 1).c_str());
    if (check.ok) {
        // Good all the same (the loader refuses nothing for it), but worth a look.
        for (const std::string& warning : check.warnings) {
            std::printf("Warning: %s\n", warning.c_str());
        }
        std::printf("image is good\n");
        return EXIT_OK;
    }
    std::printf("image is BAD: %s\n", check.reason.c_str());
    return EXIT_BAD_IMAGE;
}

// File names arrive as UTF-8 on every system (on Windows from the wide command line), the form
// the image library and the platform's file names take.
int Run(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE << HELP;
            return 0;
        }
    }
    const std::string command = args.empty() ? "" : args[0];
    if (command == "--version") {
        std::cout << "brenvo-image " << brenvo::VERSION_TEXT << "\n";
        return 0;
    }
    if (command == "build") {
        return Build(args);
    }
    if (command == "info") {
        return Info(args);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Everything below reports by results; this is the last guard, so that not even an
    // allocation failure ends the tool without a word.
    try {
        return Run(brenvo::platform::ProgramArguments(argc, argv));
    } catch (const std::exception& e) {
        return Fail(EXIT_INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        return Fail(EXIT_INTERNAL, "internal error");
    }
}
