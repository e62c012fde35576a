/*
 * Reads one file whole, turns away Intel HEX text, then prints the header's fields beside what
 * CheckImage worked out from the same bytes. The fields come from a zero-padded copy, while the
 * check sees the bytes exactly as read. A short or damaged image therefore still gets its report,
 * and the verdict comes last, in the closing line and the exit code.
 */
#include "InfoCommand.h"

#include <algorithm>
#include <cstdio>

#include "FileRead.h"
#include "HexText.h"
#include "ImageCheck.h"
#include "ImageLoad.h"
#include "LittleEndian.h"
#include "Usage.h"

namespace brenvo::imagetool {

int Info(const std::vector<std::string>& args) {
    // The command itself is args[0], so two entries mean exactly one file name.
    if (args.size() != 2) {
        return Usage();
    }
    const std::string& path = args[1];
    const brenvo::FileRead file = brenvo::ReadWholeFile(path);
    if (!file.ok) {
        return Fail(EXIT_UNREADABLE, Named(path) + ": " + file.error);
    }
    const brenvo::Bytes& image = file.bytes;
    // The magic is tested first, so a file that carries it is never turned away as HEX. A file
    // that is neither goes on to the report, with its magic shown as NO.
    if (!brenvo::HasImageMagic(image) && brenvo::LooksLikeHex(image)) {
        return Fail(EXIT_WRONG_KIND, Named(path) +
                                         ": an Intel HEX file, not a built image; make one with "
                                         "`brenvo-image build " +
                                         Named(path) + " -o FIRMWARE.bin`");
    }
    const brenvo::ImageCheck check = brenvo::CheckImage(image);
    brenvo::Bytes header = image;
    // The reads below use fixed offsets up to byte 17, so a shorter file is padded with zeros to
    // 32 bytes to keep them in bounds. A longer one keeps its size.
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
    // Low byte first: 0x34 at offset 16 and 0x12 at 17 give 0x1234.
    const auto imageCrc = static_cast<std::uint16_t>(header[16] | header[17] << 8);
    if (check.regionCrcKnown) {
        std::printf("image CRC:       %s in the header, %s from the records\n",
                    brenvo::Hex16(imageCrc).c_str(), brenvo::Hex16(check.regionCrc).c_str());
    } else {
        std::printf("image CRC:       %s in the header\n", brenvo::Hex16(imageCrc).c_str());
    }
    if (check.hasData) {
        // dataEnd is one past the last data byte, so data from 0x1000 with dataEnd 0x1100 is shown
        // as ending at 0x10FF.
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

}  // namespace brenvo::imagetool
