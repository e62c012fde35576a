#include <gtest/gtest.h>

#include <sstream>

#include "FlashWindows.h"
#include "ImageBuilder.h"
#include "ImageBytes.h"

namespace brenvo {
namespace {

// Whole, every record sound, and the header's CRC the records' own: the image is what its HEX file
// says, wherever its data lies (the device's flash map is CheckImage's matter).
bool Consistent(const ImageReport& report) {
    return report.magicRight && report.streamWhole && report.badRecords == 0 &&
           report.regionCrc == report.imageCrc;
}

HexResult Parse(const std::string& text) {
    std::istringstream in(text);
    return ParseIntelHex(in);
}

// One HEX line for a record, checksum included.
std::string Line(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    std::string line = ":";
    for (std::uint8_t b : HexRecord{type, offset, data, 0}.Binary()) {
        line += "0123456789ABCDEF"[b >> 4];
        line += "0123456789ABCDEF"[b & 15];
    }
    return line + "\n";
}

Bytes Counting(std::size_t count, std::uint8_t first = 0) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = static_cast<std::uint8_t>(first + i);
    }
    return data;
}

std::uint16_t HeaderCrc(const Bytes& image) {
    return static_cast<std::uint16_t>(image.at(16) | image.at(17) << 8);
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
        {"inner_space", ":04400000 01020304B2\n:00000001FF\n", "line 1: ' ' is not a hex digit"},
        // A file with bare CR line ends reads as one line; the CR is named, not printed raw.
        {"bare_carriage_returns", ":0440000001020304B2\r:00000001FF\r",
         "line 1: '\\r' is not a hex digit"},
        {"control_character",
         ":04400000\x01"
         "1020304B2\n",
         "line 1: '\\x01' is not a hex digit"},
        {"odd_digit_count", ":0440000001020304B\n", "line 1: odd number of hex digits"},
        {"length_mismatch", ":054000000102030400\n",
         "line 1: record length does not match its byte count"},
        {"overlap", ":0440000001020304B2\n:02400200AABB57\n:00000001FF\n",
         "line 2: data overlaps data given earlier"},
        // Under an extended segment address the record wraps to the segment's start, onto the
        // byte that the next record writes again.
        {"overlap_through_segment_wrap",
         ":020000021000EC\n:04FFFE00AABBCCDDF1\n:0100000011EE\n:00000001FF\n",
         "line 3: data overlaps data given earlier"},
        {"data_past_4GiB", ":02000004FFFFFC\n:04FFFE0001020304F5\n:00000001FF\n",
         "line 2: data runs past the end of the 4 GiB address space"},
        {"missing_end", ":0440000001020304B2\n", "line 2: missing end-of-file record"},
        {"no_colon", "0440000001020304B2\n", "line 1: a record must start with ':', not '0'"},
        // A byte-order mark is taken at the start of the file only.
        {"byte_order_mark_inside", ":0440000001020304B2\n\xEF\xBB\xBF:00000001FF\n",
         "line 2: a record must start with ':', not '\\xEF'"},
        {"after_end", ":00000001FF\n:0440000001020304B2\n",
         "line 2: record after the end-of-file record"},
        {"ctrl_z_before_end", ":0440000001020304B2\n\x1A\n:00000001FF\n",
         "line 2: Ctrl-Z before the end-of-file record"},
        {"end_with_data", ":0100000100FE\n", "line 1: an end-of-file record carries no data"},
        {"start_linear_short", ":03000005000000F8\n:00000001FF\n",
         "line 1: a start address record carries four bytes"},
        {"start_segment_long", ":050000030000000000F8\n:00000001FF\n",
         "line 1: a start address record carries four bytes"},
        {"extended_linear_with_address", ":020010041D00CD\n:00000001FF\n",
         "line 1: an extended address record carries two bytes at address 0000"},
        {"extended_segment_three_bytes", ":03000002100000EB\n:00000001FF\n",
         "line 1: an extended address record carries two bytes at address 0000"},
    };
    for (const auto& c : cases) {
        const HexResult result = Parse(c.text);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
    }
}

TEST(IntelHex, AcceptsWhatCommonToolsWrite) {
    const std::map<std::uint32_t, std::uint8_t> expected = {
        {0x4000, 1}, {0x4001, 2}, {0x4002, 3}, {0x4003, 4}};
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", ":0440000001020304B2\n:00000001FF\n"},
        {"crlf", ":0440000001020304B2\r\n:00000001FF\r\n"},
        {"lower_case", ":0440000001020304b2\n:00000001ff\n"},
        {"trailing_spaces_and_tabs", ":0440000001020304B2  \n:00000001FF\t \r\n"},
        {"blank_lines", "\n:0440000001020304B2\n\n:00000001FF\n\n"},
        {"no_final_line_end", ":0440000001020304B2\n:00000001FF"},
        {"ctrl_z_after_end", ":0440000001020304B2\r\n:00000001FF\r\n\x1A"},
        {"ctrl_z_on_the_end_line", ":0440000001020304B2\n:00000001FF\x1A\x1A\n"},
        {"utf8_byte_order_mark", "\xEF\xBB\xBF:0440000001020304B2\r\n:00000001FF\r\n"},
    };
    for (const auto& c : cases) {
        const HexResult result = Parse(c.text);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
        EXPECT_EQ(result.file.Memory(), expected) << c.name;
    }
}

TEST(IntelHex, SegmentOffsetsWrapInsideTheSegmentLinearOnesDoNot) {
    // Segment 0x1000 starts at 0x10000: offset 0xFFFE holds two bytes, then offset 0 follows.
    const HexResult segment =
        Parse(":020000021000EC\n" + Line(HEX_DATA, 0xFFFE, {1, 2, 3, 4}) + ":00000001FF\n");
    ASSERT_TRUE(segment.ok) << segment.error;
    EXPECT_EQ(segment.file.Memory(), (std::map<std::uint32_t, std::uint8_t>{
                                         {0x10000, 3}, {0x10001, 4}, {0x1FFFE, 1}, {0x1FFFF, 2}}));

    // Page 0x0001 starts at 0x10000 as well: the record runs on into the next page.
    const HexResult linear =
        Parse(":020000040001F9\n" + Line(HEX_DATA, 0xFFFE, {1, 2, 3, 4}) + ":00000001FF\n");
    ASSERT_TRUE(linear.ok) << linear.error;
    EXPECT_EQ(linear.file.Memory(), (std::map<std::uint32_t, std::uint8_t>{
                                        {0x1FFFE, 1}, {0x1FFFF, 2}, {0x20000, 3}, {0x20001, 4}}));
}

TEST(ImageBuilder, KeepsRecordsOneToOneWithTheDataRegionAndItsCrc) {
    const HexResult hex = Parse(GOOD_HEX);
    ASSERT_TRUE(hex.ok) << hex.error;
    const BuildResult built = BuildImage(hex.file, {});
    ASSERT_TRUE(built.ok);
    const ImageReport report = InspectImage(built.image);
    EXPECT_TRUE(Consistent(report));
    EXPECT_EQ(report.recordCount, 5u);
    EXPECT_EQ(report.recordsPresent, 5u);
    EXPECT_EQ(report.verifyAddress, 0x1D004000u);
    EXPECT_EQ(report.verifyLength, 10u) << "lowest to one past the highest data address";
    // CRC-16/XMODEM of 01 02 03 04, four bytes of unwritten flash (0xFF), AA BB.
    EXPECT_EQ(HeaderCrc(built.image), 0xCE44);
    // The first record stands in the image as it stood in the HEX file, behind its length byte.
    EXPECT_EQ(Bytes(built.image.begin() + 32, built.image.begin() + 32 + 8),
              (Bytes{7, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD}));
}

TEST(ImageBuilder, HeaderCarriesTheCrcOfTheRegionsBytes) {
    // The check value of CRC-16/XMODEM: "123456789" gives 0x31C3.
    const HexResult digits = Parse(":020000041D00DD\n:09400000313233343536373839DA\n:00000001FF\n");
    ASSERT_TRUE(digits.ok) << digits.error;
    for (bool merge : {false, true}) {
        BuildOptions options;
        options.merge = merge;
        const BuildResult built = BuildImage(digits.file, options);
        ASSERT_TRUE(built.ok) << built.error;
        EXPECT_EQ(HeaderCrc(built.image), 0x31C3) << "merge " << merge;
    }
    // A region wider than the data takes the unwritten flash around it as 0xFF:
    // FF FF 01 02 03 04 FF FF FF FF AA BB FF FF.
    BuildOptions wider;
    wider.region = {{0x1D003FFE, 14}};
    const BuildResult built = BuildImage(Parse(GOOD_HEX).file, wider);
    ASSERT_TRUE(built.ok) << built.error;
    EXPECT_EQ(HeaderCrc(built.image), 0x897E);
    EXPECT_EQ(InspectImage(built.image).verifyAddress, 0x1D003FFEu);

    // 01, then 0x2FFF bytes of unwritten flash, more than whole blocks of it, then 02.
    const BuildResult gap =
        BuildImage(Parse(":0100000001FE\n:0130000002CD\n:00000001FF\n").file, {});
    ASSERT_TRUE(gap.ok) << gap.error;
    EXPECT_EQ(HeaderCrc(gap.image), 0x3F42);
    EXPECT_TRUE(gap.warnings.empty());
}

TEST(ImageBuilder, WarnsOfAVerifyRegionFarLargerThanFlash) {
    // Data at 0 and at 16 MiB: the region between is 16 MiB of unwritten flash and two bytes.
    const HexResult far = Parse(":0100000001FE\n:020000040100F9\n:0100000002FD\n:00000001FF\n");
    ASSERT_TRUE(far.ok) << far.error;
    const BuildResult built = BuildImage(far.file, {});
    ASSERT_TRUE(built.ok) << built.error;
    ASSERT_EQ(built.warnings.size(), 1u);
    EXPECT_NE(built.warnings[0].find("16.0 MiB"), std::string::npos) << built.warnings[0];
    EXPECT_NE(built.warnings[0].find("--region 0x00000000:0x01000001"), std::string::npos)
        << built.warnings[0];
    EXPECT_EQ(HeaderCrc(built.image), 0xD1D1);

    BuildOptions stated;
    stated.region = {{0, 0x01000001}};
    EXPECT_TRUE(BuildImage(far.file, stated).warnings.empty()) << "a region given is meant";
}

TEST(ImageBuilder, ParsesRegions) {
    struct {
        const char* text;
        bool ok;
        VerifyRegion region;
        std::string error;
    } cases[] = {
        {"0x1D004000:0x8000", true, {0x1D004000, 0x8000}, ""},
        {"0X1d004000:0X8000", true, {0x1D004000, 0x8000}, ""},
        {"16384:32768", true, {16384, 32768}, ""},
        {"010:1", true, {10, 1}, ""},  // decimal: no octal surprise
        {"0xFFFFFF00:0x100", true, {0xFFFFFF00, 0x100}, ""},
        {"0x1D004000:0", false, {}, "is empty"},
        {"0xFFFFFF00:0x101", false, {}, "past the end of the 4 GiB"},
        {"0x100000000:1", false, {}, "ADDRESS:LENGTH"},
        {"-1:5", false, {}, "ADDRESS:LENGTH"},
        {" 1:5", false, {}, "ADDRESS:LENGTH"},
        {"1:5:6", false, {}, "ADDRESS:LENGTH"},
        {"0x:5", false, {}, "ADDRESS:LENGTH"},
        {":5", false, {}, "ADDRESS:LENGTH"},
        {"0x1D004000", false, {}, "ADDRESS:LENGTH"},
    };
    for (const auto& c : cases) {
        const RegionParse parsed = ParseRegion(c.text);
        EXPECT_EQ(parsed.ok, c.ok) << c.text << ": " << parsed.error;
        if (c.ok) {
            EXPECT_EQ(parsed.region, c.region) << c.text;
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos)
                << c.text << ": " << parsed.error;
        }
    }
}

TEST(ImageBuilder, MergedRecordsCarryTheSameData) {
    std::string text = ":020000041D00DD\n";
    for (int i = 0; i < 64; ++i) {  // 1 KiB in 16-byte records, ending at a 64 KiB boundary
        text += Line(HEX_DATA, static_cast<std::uint16_t>(0xFC00 + 16 * i),
                     Bytes(16, static_cast<std::uint8_t>(i)));
    }
    text += ":00000001FF\n";
    const HexResult hex = Parse(text);
    ASSERT_TRUE(hex.ok) << hex.error;
    const BuildResult plain = BuildImage(hex.file, {});
    const BuildResult merged = BuildImage(hex.file, {.merge = true});
    ASSERT_TRUE(plain.ok && merged.ok);
    const ImageReport a = InspectImage(plain.image);
    const ImageReport b = InspectImage(merged.image);
    EXPECT_TRUE(Consistent(a));
    EXPECT_TRUE(Consistent(b));
    // CRC-16/XMODEM of sixteen 00s, sixteen 01s, ... sixteen 3Fs.
    EXPECT_EQ(HeaderCrc(plain.image), 0xD5B9);
    EXPECT_EQ(HeaderCrc(merged.image), 0xD5B9);
    EXPECT_EQ(b.verifyLength, 1024u);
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

// srec_cat -obs=255 writes records of up to 255 data bytes; an image record holds at most 250,
// so the builder splits them, naming the next 64 KiB page where a piece starts in it.
TEST(ImageBuilder, SplitsRecordsTooLongForAnImageRecord) {
    const Bytes data = Counting(255);
    const HexResult hex = Parse(":020000040002F8\n" + Line(HEX_DATA, 0xFF80, data) +
                                Line(HEX_DATA, 0x1000, {0x5A}) + ":00000001FF\n");
    ASSERT_TRUE(hex.ok) << hex.error;
    const BuildResult built = BuildImage(hex.file, {});
    ASSERT_TRUE(built.ok) << built.error;
    const ImageReport report = InspectImage(built.image);
    EXPECT_TRUE(Consistent(report));
    EXPECT_EQ(report.verifyAddress, 0x21000u);
    EXPECT_EQ(report.verifyLength, 0x2FF80u + 255 - 0x21000);
    // The records after the long one still land in page 0x0002.
    EXPECT_EQ(report.dataStart, 0x21000u);
    EXPECT_EQ(report.dataEnd, 0x2FF80u + 255);
}

TEST(ImageBuilder, RefusesImagesThatCannotVerify) {
    using Region = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct {
        const char* name;
        std::string text;
        Region region;
        std::string error;
    } cases[] = {
        {"only_the_end_record", ":00000001FF\n", {}, "no data"},
        {"only_address_records",
         ":020000041D00DD\n:0400000500000000F7\n:00000001FF\n",
         {},
         "no data"},
        {"empty_region", GOOD_HEX, {{0x1D004000, 0}}, "is empty"},
        {"region_wrapping_past_4GiB", GOOD_HEX, {{0xFFFFFF00, 0x200}}, "past the end"},
        {"region_beside_the_data", GOOD_HEX, {{0x1D000000, 0x100}}, "does not cover"},
        {"region_missing_the_last_byte", GOOD_HEX, {{0x1D004000, 9}}, "does not cover"},
        {"region_missing_the_first_byte", GOOD_HEX, {{0x1D004001, 0x100}}, "does not cover"},
    };
    for (const auto& c : cases) {
        const HexResult hex = Parse(c.text);
        ASSERT_TRUE(hex.ok) << c.name << ": " << hex.error;
        for (bool merge : {false, true}) {
            BuildOptions options;
            options.merge = merge;
            options.region = c.region;
            const BuildResult built = BuildImage(hex.file, options);
            EXPECT_FALSE(built.ok) << c.name;
            EXPECT_NE(built.error.find(c.error), std::string::npos)
                << c.name << ": " << built.error;
        }
    }
    BuildOptions exact;
    exact.region = {{0x1D004000, 10}};
    EXPECT_TRUE(BuildImage(Parse(GOOD_HEX).file, exact).ok) << "a region just covering the data";
}

}  // namespace
// The windows the loader compares the application flash in, against the builder's own CRC of a
// region with 0xFF where no data lies: data across a window boundary, and in the last window.
TEST(FlashWindows, EachWindowsCrcIsTheImagesDataPaddedWithBlank) {
    HexFile hex;
    hex.records.push_back({HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}});
    const auto data = [&](std::uint32_t address, std::size_t size, std::uint8_t seed) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(seed + 13 * i);
        }
        hex.records.push_back({HEX_DATA, static_cast<std::uint16_t>(address), bytes, address});
    };
    data(0x1D0043F0, 40, 1);   // across the boundary of the first two windows
    hex.records.push_back({HEX_EXTENDED_LINEAR, 0, {0x1D, 0x07}});
    data(0x1D07FFF0, 16, 99);  // the application flash's last bytes
    hex.records.push_back({HEX_END_OF_FILE, 0, {}});
    const BuildResult built = BuildImage(hex, {});
    ASSERT_TRUE(built.ok) << built.error;

    const Bytes content = ApplicationContent(built.image);
    ASSERT_EQ(content.size(), 496u * 1024u);
    EXPECT_EQ(content[0x3F0], 1);
    EXPECT_EQ(content[0x3EF], 0xFF);
    const std::vector<FlashWindow> windows = VerifyWindows(content);
    ASSERT_EQ(windows.size(), 496u);
    const auto memory = hex.Memory();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        ASSERT_EQ(windows[i].address, 0x1D004000u + i * 1024) << i;
        ASSERT_EQ(windows[i].length, 1024u) << i;
        ASSERT_EQ(windows[i].crc, RegionCrc(memory, windows[i].address, 1024)) << i;
    }
    EXPECT_NE(windows[0].crc, windows[2].crc) << "a window with data is no blank one";
    EXPECT_EQ(windows[2].crc, windows[3].crc);
}

}  // namespace brenvo
