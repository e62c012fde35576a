/*
 * Writes HEX records out as text and parses that text again, so a written file counts as right
 * when the parser accepts it and yields the expected address-to-byte map, for hand-made records
 * and for generated firmware.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "HexWriter.h"
#include "SyntheticFirmware.h"

namespace brenvo {
namespace {

std::map<std::uint32_t, std::uint8_t> Reread(const HexFile& hex, std::string* text = nullptr) {
    std::stringstream stream;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
    // function returns a map. Writing leaves the stream's read position at the start, so the parse
    // below sees the whole text.
    EXPECT_TRUE(WriteIntelHex(stream, hex));
    if (text != nullptr) {
        *text = stream.str();
    }
    const HexResult reread = ParseIntelHex(stream);
    EXPECT_TRUE(reread.ok) << reread.error;
    return reread.file.Memory();
}

TEST(HexWriter, WritesLinesTheReaderTakesBack) {
    HexFile hex;
    hex.records.push_back({HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}, 0});
    hex.records.push_back({HEX_DATA, 0x4000, {0x01, 0x02, 0x03, 0x04}, 0x1D004000});
    hex.records.push_back({HEX_END_OF_FILE, 0, {}, 0});
    std::string text;
    const auto memory = Reread(hex, &text);
    // The last byte of a line makes its bytes sum to zero modulo 256: 04+40+00+00+01+02+03+04 is
    // 4E, hence B2.
    EXPECT_EQ(text, ":020000041D00DD\n:0440000001020304B2\n:00000001FF\n");
    EXPECT_EQ(memory.size(), 4u);
}

TEST(SyntheticFirmware, CrossesPagesLeavesItsGapAndSurvivesTheRoundTrip) {
    SyntheticFirmwareOptions options;
    options.start = 0x1D00FF00;  // 256 bytes before a page boundary, so records must split there
    options.size = 1000;
    options.seed = 3;
    options.gapAfter = 512;
    options.gapLength = 100;
    options.entryPoint = 0x9D00FF00;
    const HexFile hex = SyntheticFirmware(options);
    const auto memory = Reread(hex);

    // The map has no keys for the gap, so its size counts data bytes alone, while the last address
    // below moves up by the gap to 0x1D01034B.
    ASSERT_EQ(memory.size(), 1000u);
    EXPECT_EQ(memory.begin()->first, 0x1D00FF00u);
    EXPECT_EQ(memory.count(0x1D00FF00 + 511), 1u);
    EXPECT_EQ(memory.count(0x1D00FF00 + 512), 0u) << "the gap starts after 512 bytes";
    EXPECT_EQ(memory.count(0x1D00FF00 + 612), 1u) << "and is 100 bytes long";
    EXPECT_EQ(memory.rbegin()->first, 0x1D00FF00u + 1000 + 100 - 1);
    EXPECT_EQ(hex.records.back().type, HEX_END_OF_FILE);
    EXPECT_EQ(hex.records[hex.records.size() - 2].type, HEX_START_LINEAR);

    EXPECT_EQ(Reread(SyntheticFirmware(options)), memory) << "the same seed, the same bytes";
    options.seed = 4;
    EXPECT_NE(Reread(SyntheticFirmware(options)), memory);
}

}  // namespace
}  // namespace brenvo
