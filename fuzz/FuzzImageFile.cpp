// Arbitrary bytes as an image, handed to the engine as its image seam takes one and programmed into
// the simulated bootloader by the engine's own CMD_PROGRAM continuation, stepped pass by pass on a
// fake clock. Each input goes in twice: as it is, and behind a header that counts its records and
// carries the CRC they leave over the application's flash, so that the fuzzer reaches the record
// stream and images the loader's check accepts.
//
// The records are opaque to the engine: whatever it is handed, it sends the records' bytes once
// each and in order, with exactly one notice at the end. A chunk the device rejects writes nothing,
// is sent again on every try and ends in "no response", never in completion; when every chunk was
// taken, the programming ends as completed and the flash holds the records' data. And an image
// the loader's one check (CheckImage) accepts is whole, has no empty record, is taken by the
// device chunk after chunk and verifies: the device's CRC over its region is the header's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Crc16.h"
#include "EngineAccess.h"
#include "FakeClock.h"
#include "FuzzCheck.h"
#include "ImageBytes.h"
#include "ImageCheck.h"
#include "LittleEndian.h"
#include "PromptReads.h"
#include "SimDevice.h"

namespace {

using namespace brenvo;

// Room for a segment that wraps (64 KiB above the boot region), and no more: every input sets up
// and compares the whole flash.
constexpr std::uint32_t FLASH_SIZE = 0x12000;
constexpr std::uint32_t BOOT_REGION = 0x1000;
constexpr std::uint16_t TRIES = 2;
constexpr std::uint16_t TIMEOUT_MS = 5;
// Far more passes than the largest input's chunks and tries take: reaching it means a hang.
constexpr int PASS_LIMIT = 100000;
// Passes run after the notice, in which no second notice may come.
constexpr int PASSES_AFTER_NOTICE = 4;

// What the file is, read plainly from its bytes by the rules of the format.
struct FileFacts {
    bool valid = false;
    bool whole = false;          // the records end where the file ends
    std::vector<Bytes> records;  // the whole records, in order
};

FileFacts Examine(const Bytes& file) {
    FileFacts facts;
    const std::size_t header = IMAGE_HEADER_SIZE;
    bool whole = true;
    for (std::size_t at = header; at < file.size();) {
        const std::size_t length = file[at];
        if (at + 1 + length > file.size()) {
            whole = false;
            break;
        }
        facts.records.emplace_back(file.begin() + static_cast<long>(at + 1),
                                   file.begin() + static_cast<long>(at + 1 + length));
        at += 1 + length;
    }
    facts.whole = file.size() >= header && whole;
    facts.valid = file.size() >= header && ReadLe32(file.data()) == IMAGE_MAGIC &&
                  ReadLe32(file.data() + 12) != 0 && whole;
    return facts;
}

// The flash as the device's bootloader promises to write it: a chunk is a run of binary HEX
// records (count, offset high, offset low, type, data, checksum) taken whole or not at all, data
// goes to the last extended address plus its offset, and only the application's flash is written.
class ReferenceFlash {
public:
    explicit ReferenceFlash(std::vector<std::uint8_t> initial) : m_flash(std::move(initial)) {}

    bool Apply(const Bytes& chunk) {
        // A chunk again right after itself is a resend whose reply was lost: the device starts it
        // from where it started it the first time.
        State state = !m_lastChunk.empty() && chunk == m_lastChunk ? m_lastStart : m_state;
        const State start = state;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
        for (std::size_t at = 0; at < chunk.size();) {
            if (chunk.size() - at < 5 || chunk.size() - at < 5u + chunk[at]) {
                return false;
            }
            const unsigned count = chunk[at];
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < 5u + count; ++i) {
                sum = static_cast<std::uint8_t>(sum + chunk[at + i]);
            }
            const std::uint32_t offset =
                static_cast<std::uint32_t>(chunk[at + 1] << 8) | chunk[at + 2];
            const std::uint8_t type = chunk[at + 3];
            const std::uint8_t* data = &chunk[at + 4];
            if (sum != 0) {
                return false;
            }
            if (type == 0) {
                // The record's address lies in the application's flash, even when it has no data.
                const std::uint64_t start = std::uint64_t{state.base} + offset;
                if (start < BOOT_REGION || start > m_flash.size()) {
                    return false;
                }
                for (unsigned i = 0; i < count; ++i) {
                    // Under a segment base the offset wraps within its 64 KiB; a linear one runs
                    // on.
                    const std::uint64_t address =
                        state.segment ? std::uint64_t{state.base} + ((offset + i) & 0xFFFF)
                                      : std::uint64_t{state.base} + offset + i;
                    if (address < BOOT_REGION || address >= m_flash.size()) {
                        return false;
                    }
                    writes.emplace_back(static_cast<std::uint32_t>(address), data[i]);
                }
            } else if (type == 2 || type == 4) {
                if (count != 2) {
                    return false;
                }
                state.segment = type == 2;
                state.base = static_cast<std::uint32_t>(data[0] << 8 | data[1])
                             << (type == 2 ? 4 : 16);
            } else if (type != 1 && type != 3 && type != 5) {
                return false;
            }
            at += 5u + count;
        }
        for (const auto& [address, byte] : writes) {
            m_flash[address] &= byte;  // flash programming only clears bits
        }
        m_lastChunk = chunk;
        m_lastStart = start;
        m_state = state;
        return true;
    }

    const std::vector<std::uint8_t>& Contents() const { return m_flash; }

private:
    struct State {
        std::uint32_t base = 0;
        bool segment = false;
    };
    std::vector<std::uint8_t> m_flash;
    State m_state;
    Bytes m_lastChunk;
    State m_lastStart;
};

constexpr FlashMap FUZZ_FLASH{0, FLASH_SIZE, BOOT_REGION};

// The image header for `stream`: its whole records counted, the application's flash as the
// verify region, and as its CRC the one the records leave there when the device takes them one
// by one into erased flash (the reference's reading, not the checker's).
Bytes WithHeader(const std::uint8_t* stream, std::size_t size) {
    std::uint32_t records = 0;
    ReferenceFlash flash(std::vector<std::uint8_t>(FLASH_SIZE, 0xFF));
    for (std::size_t at = 0; at < size && at + 1 + stream[at] <= size; at += 1 + stream[at]) {
        ++records;
        (void)flash.Apply(Bytes(stream + at + 1, stream + at + 1 + stream[at]));
    }
    const std::uint16_t crc =
        Crc16(flash.Contents().data() + BOOT_REGION, FLASH_SIZE - BOOT_REGION);
    Bytes file(IMAGE_HEADER_SIZE, 0);
    WriteLe32(file.data(), IMAGE_MAGIC);
    WriteLe32(file.data() + 4, records);
    WriteLe32(file.data() + 8, BOOT_REGION);
    WriteLe32(file.data() + 12, FLASH_SIZE - BOOT_REGION);
    file[16] = static_cast<std::uint8_t>(crc & 0xFF);
    file[17] = static_cast<std::uint8_t>(crc >> 8);
    file.insert(file.end(), stream, stream + size);
    return file;
}

struct Notices final : INoticeTarget {
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t) override {
        posted.emplace_back(message, wParam);
    }
    std::vector<std::pair<unsigned, std::uintptr_t>> posted;
};

void Program(const Bytes& file) {
    const FileFacts facts = Examine(file);
    const ImageCheck check = CheckImage(file, FUZZ_FLASH);
    if (check.ok) {
        FUZZ_CHECK(facts.valid);
        for (const Bytes& record : facts.records) {
            FUZZ_CHECK(!record.empty());
        }
    }
    // Every image that reaches the engine in the loader was read whole and checked; a stream cut
    // short is refused before, so the engine is never handed one.
    if (!facts.whole) {
        return;
    }

    sim::SimConfig config;
    config.startInBootloader = true;
    config.flashBase = 0;  // small addresses, so that records land inside the flash
    config.flashSize = FLASH_SIZE;
    config.bootRegionSize = BOOT_REGION;
    const auto device = sim::CSimDevice::Create(config);
    test::FakeClock clock(0xFFFFFF00u);  // the tick count wraps while programming
    CLoaderEngine engine(std::make_shared<fuzz::CPromptReadPlatform>(device), clock);
    LoaderEngineTestAccess access(engine);
    Notices notices;
    engine.SetNoticeTarget(&notices);
    FUZZ_CHECK(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    ReferenceFlash reference(device->Flash());

    // Handed over as brenvo-flash hands a checked image, but unchecked: the engine sends whatever
    // records it is given.
    CLoadedChooser chooser(test::UncheckedLoad(file));
    const bool whole = file.size() >= IMAGE_HEADER_SIZE;
    FUZZ_CHECK(engine.LoadImage(chooser) == whole);
    // An image whose first record is empty (or that has none) has nothing to program.
    const bool anything = whole && !facts.records.empty() && !facts.records[0].empty();
    FUZZ_CHECK(engine.SendCommand(CMD_PROGRAM, TRIES, TIMEOUT_MS) == anything);
    int afterNotice = anything ? PASSES_AFTER_NOTICE : 2;
    for (int pass = 0; afterNotice > 0; ++pass) {
        FUZZ_CHECK(pass < PASS_LIMIT);
        access.Pass();
        clock.Advance(1);
        if (!notices.posted.empty() || !anything) {
            --afterNotice;
        }
    }
    const std::vector<Bytes> requests = device->Requests();
    if (!anything) {
        FUZZ_CHECK(requests.empty() && notices.posted.empty());
        return;
    }

    // Each request the device took, as the device must have treated it; after a rejected chunk
    // only its resends may come.
    Bytes sent;
    const Bytes* rejected = nullptr;
    std::size_t rejectedSends = 0;
    for (const Bytes& request : requests) {
        FUZZ_CHECK(!request.empty() && request[0] == CMD_PROGRAM);
        if (rejected != nullptr) {
            FUZZ_CHECK(request == *rejected);
            ++rejectedSends;
            continue;
        }
        const Bytes chunk(request.begin() + 1, request.end());
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        if (!reference.Apply(chunk)) {
            rejected = &request;
            rejectedSends = 1;
        }
    }
    FUZZ_CHECK(notices.posted.size() == 1);
    FUZZ_CHECK(device->Flash() == reference.Contents());

    // The chunks carry whole records from the first on, and a programming that completed stopped
    // only at the end of the image or at an empty record.
    Bytes recordBytes;
    for (const Bytes& record : facts.records) {
        recordBytes.insert(recordBytes.end(), record.begin(), record.end());
    }
    FUZZ_CHECK(sent.size() <= recordBytes.size() &&
               std::equal(sent.begin(), sent.end(), recordBytes.begin()));
    bool endsOnRecord = false;
    bool endsAtEnd = false;
    std::size_t covered = 0;
    for (std::size_t k = 0; k <= facts.records.size(); ++k) {
        const bool last = k == facts.records.size();
        if (covered == sent.size()) {
            endsOnRecord = true;
            endsAtEnd |= last || facts.records[k].empty();
        }
        if (!last) {
            covered += facts.records[k].size();
        }
    }
    FUZZ_CHECK(endsOnRecord);
    const auto notice = notices.posted[0];
    if (rejected != nullptr) {
        FUZZ_CHECK(rejectedSends == TRIES);
        FUZZ_CHECK(notice == std::make_pair(WM_LOADER_NO_RESPONSE, std::uintptr_t{CMD_PROGRAM}));
    } else {
        FUZZ_CHECK(notice == std::make_pair(WM_LOADER_REPLY, std::uintptr_t{CMD_PROGRAM}));
        FUZZ_CHECK(endsAtEnd);
    }
    if (check.ok) {
        // What the check accepted, the device took whole, and it verifies.
        FUZZ_CHECK(rejected == nullptr && sent.size() == recordBytes.size());
        const std::uint32_t address = ReadLe32(file.data() + 8);
        const std::uint32_t length = ReadLe32(file.data() + 12);
        FUZZ_CHECK(std::uint64_t{address} + length <= device->Flash().size());
        const std::uint16_t deviceCrc = Crc16(device->Flash().data() + address, length);
        FUZZ_CHECK(deviceCrc == static_cast<std::uint16_t>(file[16] | file[17] << 8));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Program(Bytes(data, data + size));
    Program(WithHeader(data, size));
    return 0;
}
