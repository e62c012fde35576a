// Arbitrary input reports into the engine's reply decoder: the store never passes its limit, and
// every frame it completes carries a good CRC over what it stored.
#include <cstdlib>

#include "Crc16.h"
#include "EngineAccess.h"
#include "MemoryHidPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvo;
    static CLoaderEngine engine(std::make_shared<hid::CMemoryHidPlatform>());
    LoaderEngineTestAccess access(engine);
    for (std::size_t at = 0; at < size; at += 64) {
        const std::size_t count = std::min<std::size_t>(64, size - at);
        access.Decode(std::vector<std::uint8_t>(data + at, data + at + count));
        if (access.RxIndex() > RX_STORE_LIMIT) {
            std::abort();
        }
        if (access.FrameComplete()) {
            const std::uint16_t n = access.RxIndex();
            const std::uint8_t* stored = access.RxBuffer();
            if (n < 3 || Crc16(stored, n - 2u) != (stored[n - 2] | stored[n - 1] << 8)) {
                std::abort();
            }
            access.TakeFrame();
        }
    }
    return 0;
}
