// Arbitrary text as an Intel HEX file: whatever parses builds into an image that checks out,
// records as given and merged alike.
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
    // The verify region runs from the lowest to the highest data address; a CRC over hundreds of
    // megabytes of gap is correct but slow, and tells the fuzzer nothing new.
    const auto memory = hex.file.Memory();
    if (!memory.empty() && memory.rbegin()->first - memory.begin()->first > (1u << 20)) {
        return 0;
    }
    for (bool merge : {false, true}) {
        BuildOptions options;
        options.merge = merge;
        const BuildResult built = BuildImage(hex.file, options);
        if (built.ok && !InspectImage(built.image).Good()) {
            std::abort();
        }
    }
    return 0;
}
