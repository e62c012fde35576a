#include <gtest/gtest.h>

#include "DeviceFlash.h"
#include "IntelHex.h"

namespace brenvo::sim {
namespace {

SimConfig SmallFlash() {
    SimConfig config;
    config.flashBase = 0x1D000000;
    config.flashSize = 0x20000;  // two 64 KiB pages
    config.bootRegionSize = 0x1000;
    return config;
}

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
    ASSERT_TRUE(flash.Program(Record(HEX_DATA, 0x2000, {0x0F})));
    EXPECT_EQ(At(flash, 0x1D002000), 0x00) << "programming without an erase only clears bits";

    flash.EraseApplication();
    EXPECT_EQ(At(flash, 0x1D002000), 0xFF);
    EXPECT_EQ(At(flash, 0x1D000010), bootByte) << "the bootloader's region survives an erase";

    std::uint16_t crc = 0;
    EXPECT_TRUE(flash.Crc(0x1D001000, 0x100, crc));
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
    ASSERT_TRUE(flash.Program(chunk));
    EXPECT_EQ(At(flash, 0x1D004000), 0x11);
    EXPECT_EQ(At(flash, 0x1D014000), 0x22);
}

}  // namespace
}  // namespace brenvo::sim
