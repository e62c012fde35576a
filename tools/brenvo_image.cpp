// brenvo-image: builds a firmware image from an Intel HEX file, and shows and checks an image.
//
//   brenvo-image build firmware.hex -o firmware.bin [--merge] [--region ADDRESS:LENGTH]
//   brenvo-image info firmware.bin
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "ImageBuilder.h"
#include "Version.h"
#include "WriteAll.h"

namespace {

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
    "info    shows an image's header and checks its records against it.\n";

int Usage() {
    std::cerr << USAGE;
    return 2;
}

int Fail(const std::string& what) {
    std::cerr << "brenvo-image: " << what << "\n";
    return 1;
}

std::string SystemReason() {
    return std::strerror(errno);
}

// Writes `bytes` to a new file with a short random name in `directory`; whatever the length of
// the final name, this one fits. Empty on failure, with `error` set.
std::string WriteTemporary(const std::filesystem::path& directory, const brenvo::Bytes& bytes,
                           std::string& error) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".brenvo-%08x.tmp", static_cast<unsigned>(entropy()));
        const std::string path = (directory / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            error = "cannot write in " + directory.string() + ": " + SystemReason();
            return {};
        }
        if (brenvo::platform::WriteAll(fd, bytes.data(), bytes.size()) != bytes.size()) {
            error = errno != 0 ? SystemReason() : "the write took no bytes";
        }
        if (error.empty() && ::fsync(fd) != 0) {
            error = SystemReason();
        }
        if (::close(fd) != 0 && error.empty()) {
            error = SystemReason();
        }
        if (!error.empty()) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
    error = "cannot find a free temporary name in " + directory.string();
    return {};
}

// Written beside the target and renamed over it, so a failed write leaves no half image and the
// old image, if any, stays until the new one is whole.
bool WriteImage(const std::string& output, const brenvo::Bytes& image, std::string& error) {
    std::filesystem::path directory = std::filesystem::path(output).parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    std::string reason;
    const std::string temporary = WriteTemporary(directory, image, reason);
    if (temporary.empty()) {
        error = "cannot write " + output + ": " + reason;
        return false;
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        error = "cannot write " + output + ": " + SystemReason();
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

int Build(int argc, char** argv) {
    std::string input;
    std::string output;
    brenvo::BuildOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--merge") {
            options.merge = true;
        } else if (arg == "--region" && i + 1 < argc) {
            const brenvo::RegionParse region = brenvo::ParseRegion(argv[++i]);
            if (!region.ok) {
                std::cerr << "brenvo-image: " << region.error << "\n";
                return 2;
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
    if (std::filesystem::equivalent(input, output, ignored)) {
        return Fail("the output " + output + " is the input " + input);
    }
    if (std::filesystem::is_directory(output, ignored)) {
        return Fail("the output " + output + " is a directory");
    }
    const brenvo::BuildResult built = brenvo::BuildImageFromHexFile(input, options);
    for (const std::string& warning : built.warnings) {
        std::cerr << "brenvo-image: warning: " << warning << "\n";
    }
    if (!built.ok) {
        return Fail(built.error);
    }
    std::string error;
    if (!WriteImage(output, built.image, error)) {
        return Fail(error);
    }
    const brenvo::ImageReport report = brenvo::InspectImage(built.image);
    std::printf("%s: %u records, verify 0x%08X + 0x%X, CRC 0x%04X\n", output.c_str(),
                report.recordCount, report.verifyAddress, report.verifyLength, report.imageCrc);
    return 0;
}

int Info(int argc, char** argv) {
    if (argc != 3) {
        return Usage();
    }
    const brenvo::FileRead file = brenvo::ReadWholeFile(argv[2]);
    if (!file.ok) {
        return Fail(file.error);
    }
    const brenvo::Bytes& image = file.bytes;
    const brenvo::ImageReport r = brenvo::InspectImage(image);
    const auto yesNo = [](bool good) { return good ? "yes" : "NO"; };
    std::printf("file:            %s (%zu bytes)\n", argv[2], image.size());
    std::printf("magic \"CKZ \":    %s\n", yesNo(r.magicRight));
    std::printf("record count:    %u in the header, %zu present\n", r.recordCount,
                r.recordsPresent);
    std::printf("verify region:   0x%08X + 0x%X\n", r.verifyAddress, r.verifyLength);
    std::printf("image CRC:       0x%04X in the header, 0x%04X from the records\n", r.imageCrc,
                r.regionCrc);
    if (r.hasData) {
        std::printf("data span:       0x%08X .. 0x%08X\n", r.dataStart, r.dataEnd);
    } else {
        std::printf("data span:       none\n");
    }
    std::printf("stream whole:    %s\n", yesNo(r.streamWhole));
    std::printf("record checksums:%s (%zu bad)\n", r.badRecords == 0 ? " yes" : " NO",
                r.badRecords);
    std::printf("CRC agrees:      %s\n", yesNo(r.regionCrc == r.imageCrc));
    if (r.recordCount != r.recordsPresent) {
        std::printf(
            "note: the header's record count differs from the records present (progress only)\n");
    }
    std::printf("%s\n", r.Good() ? "image is good" : "image is BAD");
    return r.Good() ? 0 : 1;
}

int Run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << USAGE << HELP;
            return 0;
        }
    }
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "--version") {
        std::cout << "brenvo-image " << brenvo::VERSION_TEXT << "\n";
        return 0;
    }
    if (command == "build") {
        return Build(argc, argv);
    }
    if (command == "info") {
        return Info(argc, argv);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Everything below reports by results; this is the last guard, so that not even an
    // allocation failure ends the tool without a word.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(std::string("internal error: ") + e.what());
    } catch (...) {
        return Fail("internal error");
    }
}
