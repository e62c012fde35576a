/*
 * Checks how a simulated device's flash takes chunks of binary HEX records: where the bytes land,
 * which chunks it refuses, and what erasing and reprogramming leave behind. Tests build chunks
 * with Record and Chunk, pass them to Program and read single bytes back by absolute address
 * through At. The flash remembers the extended address between Program calls, so the order of
 * calls on one object matters. The last test takes HEX text through the parser and the image
 * builder into the flash, and compares the result with the parser's own memory map and the image's
 * CRC.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "DeviceFlash.h"
#include "ImageBuilder.h"

namespace brenvo::sim {
namespace {

// Covers 0x1D000000 up to, but not including, 0x1D020000, so extended address 0x1D02 is the first
// one wholly outside. Application data may start at 0x1D001000.
SimConfig SmallFlash() {
    SimConfig config;
    config.flashBase = 0x1D000000;
    config.flashSize = 0x20000;  // two 64 KiB pages
    config.bootRegionSize = 0x1000;
    return config;
}

// The binary form ends with the record's checksum, which the bad-checksum case relies on when it
// changes the last byte.
Bytes Record(std::uint8_t type, std::uint16_t offset, Bytes data) {
    return HexRecord{type, offset, std::move(data), 0}.Binary();
}

Bytes Chunk(std::initializer_list<Bytes> records) {
    Bytes out;
    for (const Bytes& r : records) {
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// There is no range check: the address must lie inside the flash, because a lower one wraps in the
// unsigned subtraction.
std::uint8_t At(const DeviceFlash& flash, std::uint32_t address) {
    return flash.Contents()[address - flash.Base()];
}

TEST(DeviceFlash, ProgramsRecordsAtTheirExtendedAddresses) {
    DeviceFlash flash(SmallFlash());
    ASSERT_TRUE(flash.Program(
        Chunk({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}), Record(HEX_DATA, 0x2000, {1, 2, 3}),
               Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x01}), Record(HEX_DATA, 0x0010, {9})})));
    EXPECT_EQ(At(flash, 0x1D002000), 1);
    EXPECT_EQ(At(flash, 0x1D002002), 3);
    EXPECT_EQ(At(flash, 0x1D010010), 9);
    // The address carries on into the next chunk.
    ASSERT_TRUE(flash.Program(Record(HEX_DATA, 0x0011, {8})));
    EXPECT_EQ(At(flash, 0x1D010011), 8);
}

TEST(DeviceFlash, RejectsBadChunksWhole) {
    Bytes badChecksum = Record(HEX_DATA, 0x2000, {1, 2});
    badChecksum.back() ^= 1;
    const Bytes base = Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00});
    // Where a good record for 0x3000 comes before the bad one, a flash that wrote records as it
    // parsed them would be caught. The bootloader case straddles the border: its two bytes go to
    // 0x1D000FFF, still protected, and 0x1D001000, already allowed.
    struct {
        const char* name;
        Bytes chunk;
    } cases[] = {
        {"bad_checksum", Chunk({base, Record(HEX_DATA, 0x3000, {7}), badChecksum})},
        {"cut_short", Chunk({base, Bytes{0x04, 0x20, 0x00, 0x00, 1, 2}})},
        {"bootloader_region",
         Chunk({base, Record(HEX_DATA, 0x3000, {7}), Record(HEX_DATA, 0x0FFF, {1, 2})})},
        {"past_the_flash",
         Chunk({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x02}), Record(HEX_DATA, 0, {1})})},
        {"unknown_type", Chunk({base, Record(0x07, 0, {1})})},
    };
    for (const auto& c : cases) {
        DeviceFlash flash(SmallFlash());
        const Bytes before = flash.Contents();
        EXPECT_FALSE(flash.Program(c.chunk)) << c.name;
        EXPECT_EQ(flash.Contents(), before) << c.name << ": nothing of a rejected chunk is written";
    }
}

TEST(DeviceFlash, BehavesLikeFlash) {
    DeviceFlash flash(SmallFlash());
    const std::uint8_t bootByte = At(flash, 0x1D000010);
    const Bytes chunk =
        Chunk({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}), Record(HEX_DATA, 0x2000, {0xF0})});
    ASSERT_TRUE(flash.Program(chunk));
    // Relies on the extended address kept from the chunk before. Flash can only turn ones into
    // zeros, so 0xF0 followed by 0x0F leaves 0xF0 & 0x0F = 0x00.
    ASSERT_TRUE(flash.Program(Record(HEX_DATA, 0x2000, {0x0F})));
    EXPECT_EQ(At(flash, 0x1D002000), 0x00) << "programming without an erase only clears bits";

    flash.EraseApplication();
    EXPECT_EQ(At(flash, 0x1D002000), 0xFF);
    EXPECT_EQ(At(flash, 0x1D000010), bootByte) << "the bootloader's region survives an erase";

    std::uint16_t crc = 0;
    EXPECT_TRUE(flash.Crc(0x1D001000, 0x100, crc));
    // 0x1D01FFFF is the last byte of the flash, so a length of 2 reaches one byte too far.
    EXPECT_FALSE(flash.Crc(0x1D01FFFF, 2, crc)) << "a region leaving the flash has no CRC";
}

TEST(DeviceFlash, ResentChunkStartsFromTheSameAddress) {
    DeviceFlash flash(SmallFlash());
    ASSERT_TRUE(flash.Program(Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00})));
    // A chunk that moves the extended address half way, sent twice as after a lost reply.
    const Bytes chunk =
        Chunk({Record(HEX_DATA, 0x4000, {0x11}), Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x01}),
               Record(HEX_DATA, 0x4000, {0x22})});
    ASSERT_TRUE(flash.Program(chunk));
    // The chunk leaves the extended address at 0x1D01. If the resend started there, its first
    // record would put 0x11 over the 0x22 at 0x1D014000 and clear it to 0x00.
    ASSERT_TRUE(flash.Program(chunk));
    EXPECT_EQ(At(flash, 0x1D004000), 0x11);
    EXPECT_EQ(At(flash, 0x1D014000), 0x22);
}

// The device must place every byte where the HEX reader placed it, or an image verifies against
// flash that holds something else.
TEST(DeviceFlash, AgreesWithTheHexReaderOnWhereDataLands) {
    SimConfig config;
    config.flashBase = 0x10000;
    config.flashSize = 0x40000;
    config.bootRegionSize = 0x1000;
    // The first 128 bytes fill the page up to 0x2FFFF and the other 127 go on from 0x30000. The
    // record after it in the HEX text, at 0x21000, then needs the extended address to go back to
    // the lower page.
    Bytes counting(255);  // 255 bytes at 0x2FF80, split by the image builder
    for (std::size_t i = 0; i < counting.size(); ++i) {
        counting[i] = static_cast<std::uint8_t>(i);
    }
    std::string longRecord = ":";
    for (std::uint8_t b : Record(HEX_DATA, 0xFF80, counting)) {
        longRecord += "0123456789ABCDEF"[b >> 4];
        longRecord += "0123456789ABCDEF"[b & 15];
    }
    // The first two cases hold the same offset, 0xFFFE, under different rules. With segment base
    // 0x11000 the third byte wraps to 0x11000, while with linear base 0x10000 it goes on to
    // 0x20000.
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"segment_offset_wraps", ":020000021100EB\n:04FFFE00AABBCCDDF1\n:00000001FF\n"},
        {"linear_record_crosses_a_page", ":020000040001F9\n:04FFFE0001020304F5\n:00000001FF\n"},
        {"long_record_split_across_a_page",
         ":020000040002F8\n" + longRecord + "\n:011000005A95\n:00000001FF\n"},
    };
    for (const auto& c : cases) {
        std::istringstream text(c.text);
        const HexResult hex = ParseIntelHex(text);
        ASSERT_TRUE(hex.ok) << c.name << ": " << hex.error;
        for (bool merge : {false, true}) {
            BuildOptions options;
            options.merge = merge;
            const BuildResult built = BuildImage(hex.file, options);
            ASSERT_TRUE(built.ok) << c.name << ": " << built.error;
            Bytes chunk;
            // Skips the 32-byte header, then steps from record to record by the length byte before
            // each one. Those length bytes are left out, since Program takes bare records.
            for (std::size_t at = 32; at < built.image.size(); at += 1 + built.image[at]) {
                chunk.insert(chunk.end(), built.image.begin() + static_cast<long>(at) + 1,
                             built.image.begin() + static_cast<long>(at) + 1 + built.image[at]);
            }
            DeviceFlash flash(config);
            ASSERT_TRUE(flash.Program(chunk)) << c.name;
            for (const auto& [address, value] : hex.file.Memory()) {
                ASSERT_EQ(At(flash, address), value) << c.name << " at " << std::hex << address;
            }
            const ImageReport report = InspectImage(built.image);
            std::uint16_t crc = 0;
            ASSERT_TRUE(flash.Crc(report.verifyAddress, report.verifyLength, crc)) << c.name;
            EXPECT_EQ(crc, report.imageCrc) << c.name << " merge " << merge;
        }
    }
}

}  // namespace
}  // namespace brenvo::sim
