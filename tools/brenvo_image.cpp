// brenvo-image: builds a firmware image from an Intel HEX file, and shows and checks an image.
//
//   brenvo-image build firmware.hex -o firmware.bin [--merge] [--region ADDRESS:LENGTH]
//   brenvo-image info firmware.bin
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ImageBuilder.h"

namespace {

int Usage() {
    std::cerr << "usage: brenvo-image build FIRMWARE.hex -o FIRMWARE.bin [--merge] [--region "
                 "ADDRESS:LENGTH]\n"
                 "       brenvo-image info FIRMWARE.bin\n";
    return 2;
}

bool ParseRegion(const std::string& text, std::pair<std::uint32_t, std::uint32_t>& region) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    try {
        std::size_t used = 0;
        const unsigned long address = std::stoul(text.substr(0, colon), &used, 0);
        if (used != colon) {
            return false;
        }
        const std::string lengthText = text.substr(colon + 1);
        const unsigned long length = std::stoul(lengthText, &used, 0);
        if (used != lengthText.size() || address > 0xFFFFFFFFul || length > 0xFFFFFFFFul) {
            return false;
        }
        region = {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length)};
        return true;
    } catch (const std::exception&) {
        return false;
    }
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
            std::pair<std::uint32_t, std::uint32_t> region;
            if (!ParseRegion(argv[++i], region)) {
                std::cerr
                    << "brenvo-image: --region wants ADDRESS:LENGTH, e.g. 0x1D004000:0x8000\n";
                return 2;
            }
            options.region = region;
        } else if (input.empty() && arg[0] != '-') {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty()) {
        return Usage();
    }
    std::ifstream in(input);
    if (!in) {
        std::cerr << "brenvo-image: cannot open " << input << "\n";
        return 1;
    }
    const brenvo::HexResult hex = brenvo::ParseIntelHex(in);
    if (!hex.ok) {
        std::cerr << input << ": " << hex.error << "\n";
        return 1;
    }
    const brenvo::BuildResult built = brenvo::BuildImage(hex.file, options);
    if (!built.ok) {
        std::cerr << input << ": " << built.error << "\n";
        return 1;
    }
    // Written beside the target and renamed over it, so a failed write leaves no half image.
    const std::string temporary = output + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(built.image.data()),
                  static_cast<std::streamsize>(built.image.size()));
        if (!out.flush()) {
            std::cerr << "brenvo-image: cannot write " << output << "\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "brenvo-image: cannot write " << output << "\n";
        std::remove(temporary.c_str());
        return 1;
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
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "brenvo-image: cannot open " << argv[2] << "\n";
        return 1;
    }
    const brenvo::Bytes image((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "build") == 0) {
        return Build(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "info") == 0) {
        return Info(argc, argv);
    }
    return Usage();
}
