// Arbitrary text as an Intel HEX file: whatever parses with data builds, records as given and
// merged alike, into an image that checks out and holds the data where the HEX file put it.
#include <cstdlib>
#include <sstream>

#include "ImageBuilder.h"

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
        if (!report.Good() || report.dataStart != memory.begin()->first ||
            report.dataEnd != memory.rbegin()->first + 1) {
            std::abort();
        }
    }
    return 0;
}
