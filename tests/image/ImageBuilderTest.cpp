#include <gtest/gtest.h>

#include <sstream>

#include "ImageBuilder.h"

namespace brenvo {
namespace {

HexResult Parse(const std::string& text) {
    std::istringstream in(text);
    return ParseIntelHex(in);
}

const char* const GOOD_HEX =
    ":020000041D00DD\n"
    ":0440000001020304B2\n"
    ":02400800AABB51\n"
    ":0400000500000000F7\n"
    ":00000001FF\n";

TEST(IntelHex, MalformedFilesNameTheLine) {
    struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"bad_checksum", ":0440000001020304B3\n:00000001FF\n", "line 1: bad checksum"},
        {"bad_character", ":020000041D00DD\n:0440000001G20304B2\n:00000001FF\n",
         "line 2: 'G' is not a hex digit"},
        {"odd_digit_count", ":0440000001020304B\n", "line 1: odd number of hex digits"},
        {"length_mismatch", ":054000000102030400\n",
         "line 1: record length does not match its byte count"},
        {"overlap", ":0440000001020304B2\n:02400200AABB57\n:00000001FF\n",
         "line 2: data overlaps data given earlier"},
        {"missing_end", ":0440000001020304B2\n", "line 2: missing end-of-file record"},
        {"no_colon", "0440000001020304B2\n", "line 1: a record must start with ':'"},
        {"after_end", ":00000001FF\n:0440000001020304B2\n",
         "line 2: record after the end-of-file record"},
    };
    for (const auto& c : cases) {
        const HexResult result = Parse(c.text);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
    }
}

TEST(ImageBuilder, KeepsRecordsOneToOneWithTheDataRegionAndItsCrc) {
    const HexResult hex = Parse(GOOD_HEX);
    ASSERT_TRUE(hex.ok) << hex.error;
    const BuildResult built = BuildImage(hex.file, {});
    ASSERT_TRUE(built.ok);
    const ImageReport report = InspectImage(built.image);
    EXPECT_TRUE(report.Good());
    EXPECT_EQ(report.recordCount, 5u);
    EXPECT_EQ(report.recordsPresent, 5u);
    EXPECT_EQ(report.verifyAddress, 0x1D004000u);
    EXPECT_EQ(report.verifyLength, 10u) << "lowest to one past the highest data address";
    // 01 02 03 04, four bytes of unwritten flash (0xFF), AA BB.
    const std::map<std::uint32_t, std::uint8_t> memory = {{0, 1}, {1, 2},    {2, 3},
                                                          {3, 4}, {8, 0xAA}, {9, 0xBB}};
    EXPECT_EQ(report.imageCrc, RegionCrc(memory, 0, 10));
    // The first record stands in the image as it stood in the HEX file, behind its length byte.
    EXPECT_EQ(Bytes(built.image.begin() + 32, built.image.begin() + 32 + 8),
              (Bytes{7, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD}));
}

TEST(ImageBuilder, MergedRecordsCarryTheSameData) {
    std::ostringstream text;
    text << ":020000041D00DD\n";
    HexFile source;
    for (int i = 0; i < 64; ++i) {  // 1 KiB in 16-byte records, ending at a 64 KiB boundary
        HexRecord r{HEX_DATA, static_cast<std::uint16_t>(0xFC00 + 16 * i),
                    Bytes(16, static_cast<std::uint8_t>(i)), 0};
        text << ':';
        for (std::uint8_t b : r.Binary()) {
            text << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
        }
        text << '\n';
    }
    text << ":00000001FF\n";
    const HexResult hex = Parse(text.str());
    ASSERT_TRUE(hex.ok) << hex.error;
    const BuildResult plain = BuildImage(hex.file, {});
    const BuildResult merged = BuildImage(hex.file, {.merge = true});
    ASSERT_TRUE(plain.ok && merged.ok);
    const ImageReport a = InspectImage(plain.image);
    const ImageReport b = InspectImage(merged.image);
    EXPECT_TRUE(b.Good());
    EXPECT_EQ(a.imageCrc, b.imageCrc);
    EXPECT_EQ(a.verifyLength, b.verifyLength);
    EXPECT_LT(b.recordsPresent, a.recordsPresent / 4);

    // Merged records always start by naming their 64 KiB page, page 0 included: the device keeps
    // the page of an earlier run.
    const HexResult low = Parse(":0400100001020304E2\n:00000001FF\n");
    ASSERT_TRUE(low.ok) << low.error;
    BuildOptions options;
    options.merge = true;
    const Bytes lowImage = BuildImage(low.file, options).image;
    EXPECT_EQ(Bytes(lowImage.begin() + 32, lowImage.begin() + 32 + 8),
              (Bytes{7, 0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x00, 0x00, 0xFA}));
}

TEST(ImageBuilder, InspectionFindsDamage) {
    const HexResult hex = Parse(GOOD_HEX);
    const Bytes good = BuildImage(hex.file, {}).image;
    ASSERT_GT(good.size(), 33u);
    const Bytes cut(good.begin(), good.end() - 1);
    Bytes badRecord = good;
    badRecord[32 + 5] ^= 0x01;
    Bytes badCrc = good;
    badCrc[16] ^= 0x01;
    EXPECT_FALSE(InspectImage(cut).streamWhole);
    EXPECT_EQ(InspectImage(badRecord).badRecords, 1u);
    EXPECT_FALSE(InspectImage(badCrc).Good());
    EXPECT_TRUE(InspectImage(good).Good());
}

}  // namespace
}  // namespace brenvo
