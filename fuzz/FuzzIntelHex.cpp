// Arbitrary text as an Intel HEX file: whatever parses with data builds, records as given and
// merged alike, into an image that is whole, whose CRC is its records' and which holds the data
// where the HEX file put it; and the loader's check takes it exactly when all of that data lies in
// the device's application flash.
#include <cstdlib>
#include <sstream>

#include "ImageBuilder.h"
#include "ImageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvo;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const HexResult hex = ParseIntelHex(in);
    if (!hex.ok) {
        return 0;
    }
    const auto memory = hex.file.Memory();
    // Data at both ends of the address space leaves no 32-bit verify length; that is the one
    // refusal of a file with data.
    const bool buildable =
        !memory.empty() && memory.rbegin()->first - memory.begin()->first < 0xFFFFFFFFu;
    for (bool merge : {false, true}) {
        BuildOptions options;
        options.merge = merge;
        const BuildResult built = BuildImage(hex.file, options);
        if (built.ok != buildable) {
            std::abort();
        }
        if (!built.ok) {
            continue;
        }
        const ImageReport report = InspectImage(built.image);
        if (!report.magicRight || !report.streamWhole || report.badRecords != 0 ||
            report.regionCrc != report.imageCrc || report.dataStart != memory.begin()->first ||
            report.dataEnd != memory.rbegin()->first + 1) {
            std::abort();
        }
        const bool inFlash = memory.begin()->first >= DEVICE_FLASH.ApplicationStart() &&
                             memory.rbegin()->first < DEVICE_FLASH.End();
        if (CheckImage(built.image).ok != inFlash) {
            std::abort();
        }
    }
    return 0;
}
