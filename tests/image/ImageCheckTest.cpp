#include <gtest/gtest.h>

#include <sstream>

#include "ImageBuilder.h"
#include "ImageCheck.h"
#include "ImageFile.h"
#include "ImageLoad.h"
#include "LittleEndian.h"

namespace brenvo {
namespace {

// Built as brenvo-image builds, but not checked: the check is what is under test.
Bytes Built(const std::string& hexText, BuildOptions options = {}) {
    std::istringstream in(hexText);
    const HexResult hex = ParseIntelHex(in);
    EXPECT_TRUE(hex.ok) << hex.error;
    const BuildResult built = BuildImage(hex.file, options);
    EXPECT_TRUE(built.ok) << built.error;
    return built.image;
}

// Data at 0x1D004000 (4 bytes) and 0x1D004008 (2 bytes), the first of the application's flash.
const char* const GOOD_HEX =
    ":020000041D00DD\n"
    ":0440000001020304B2\n"
    ":02400800AABB51\n"
    ":00000001FF\n";

Bytes WithRecord(Bytes image, const Bytes& record) {
    image.push_back(static_cast<std::uint8_t>(record.size()));
    image.insert(image.end(), record.begin(), record.end());
    return image;
}

TEST(ImageCheck, EveryCheckSaysWhatFailedAndWhere) {
    const Bytes good = Built(GOOD_HEX);
    ASSERT_TRUE(CheckImage(good).ok) << CheckImage(good).reason;
    // The records behind the header: [04 ext linear 1D00] [data 4] [data 2] [end of file].
    const std::size_t second = 32 + 8;  // record 2's length byte
    Bytes badChecksum = good;
    badChecksum[second + 5] ^= 0x01;
    Bytes countDisagrees = good;
    countDisagrees[second + 1] = 3;
    Bytes badCrc = good;
    badCrc[16] ^= 0x01;
    Bytes emptyRegion = good;
    WriteLe32(emptyRegion.data() + 12, 0);
    Bytes regionBeside = Built(GOOD_HEX, {.region = VerifyRegion{0x1D004000, 0x100}});
    WriteLe32(regionBeside.data() + 8, 0x1D005000);  // the data lies before it
    Bytes regionPastFlash = Built(GOOD_HEX, {.region = VerifyRegion{0x1D004000, 0x7D000}});
    const Bytes fourBytes = {'C', 'K', 'Z', ' '};
    const Bytes tenBytes = {'C', 'K', 'Z', ' ', 1, 0, 0, 0, 0, 0};
    Bytes wrongMagic = good;
    wrongMagic[3] = '!';
    Bytes shape = good;
    // An extended linear address record of three bytes, with a good checksum.
    shape = WithRecord(Bytes(good.begin(), good.begin() + 32), {3, 0, 0, 4, 0x1D, 0, 0, 0xDC});

    struct {
        const char* name;
        Bytes image;
        const char* reason;  // a part of the one line that must be there
    } cases[] = {
        {"four_bytes", fourBytes, "header is cut short: the file has 4 of its 32 bytes"},
        {"ten_bytes", tenBytes, "header is cut short: the file has 10"},
        {"header_one_short", Bytes(good.begin(), good.begin() + 31), "31 of its 32"},
        {"wrong_magic", wrongMagic, "does not start with \"CKZ \""},
        {"record_cut_short", Bytes(good.begin(), good.end() - 1),
         "record 4 (file offset 58) is cut short"},
        {"empty_record", WithRecord(good, {}), "record 5 (file offset 64) is empty"},
        {"bad_checksum", badChecksum, "record 2 (file offset 40) is no well-formed HEX record"},
        {"count_disagrees", countDisagrees, "record 2 (file offset 40) is no well-formed"},
        {"bad_shape", shape, "record 1 (file offset 32): an extended address record"},
        {"empty_region", emptyRegion, "verify region 0x1D004000 + 0x0 is empty"},
        {"region_beside_the_data", regionBeside,
         "does not cover the data at 0x1D004000..0x1D004009 (first outside: record 2 at "
         "0x1D004000)"},
        {"region_past_the_flash", regionPastFlash,
         "leaves the device's application flash 0x1D004000..0x1D07FFFF"},
        {"crc_differs", badCrc, "the header's CRC"},
    };
    for (const auto& c : cases) {
        const ImageCheck check = CheckImage(c.image);
        EXPECT_FALSE(check.ok) << c.name;
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.name << ": " << check.reason;
        EXPECT_EQ(check.reason.find('\n'), std::string::npos) << c.name << ": one line";
    }
}

// The header's record count refuses nothing, as every record in the file is programmed whatever
// it says; one that is not the records' number is a warning, which a load passes on to the window
// and brenvo-flash.
TEST(ImageCheck, HeaderCountingOtherRecordsIsAWarningNotARefusal) {
    const Bytes good = Built(GOOD_HEX);  // 4 records: extended address, two of data, end of file
    struct Case {
        const char* name;
        std::uint32_t counted;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"right", 4, {}},
        {"one", 1, {"the image's header counts 1 record, the file holds 4; all 4 are programmed"}},
        {"more",
         300,
         {"the image's header counts 300 records, the file holds 4; all 4 are programmed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        WriteLe32(image.data() + 4, c.counted);
        const ImageCheck check = CheckImage(image);
        EXPECT_TRUE(check.ok) << check.reason;
        EXPECT_EQ(check.warnings, c.warnings);
        const ImageLoad load = LoadImageBytes("counted.bin", image);
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(load.image->warnings, c.warnings);
        EXPECT_EQ(load.warnings, c.warnings);
    }
}

TEST(ImageCheck, DataOutsideTheApplicationFlashIsRefusedWithBothRanges) {
    struct {
        const char* name;
        const char* hex;
        const char* found;
    } cases[] = {
        {"kernel_segment_program_flash", ":020000049D005D\n:0440000001020304B2\n:00000001FF\n",
         "0x9D004000..0x9D004003"},
        {"boot_flash", ":02000004BFC07B\n:0400000001020304F2\n:00000001FF\n",
         "0xBFC00000..0xBFC00003"},
        {"the_bootloaders_own_16_KiB", ":020000041D00DD\n:0430000001020304C2\n:00000001FF\n",
         "0x1D003000..0x1D003003"},
        {"one_byte_past_the_end", ":020000041D07D6\n:02FFFF000102FD\n:00000001FF\n",
         "0x1D07FFFF..0x1D080000"},
    };
    for (const auto& c : cases) {
        const ImageCheck check = CheckImage(Built(c.hex));
        EXPECT_FALSE(check.ok) << c.name;
        EXPECT_NE(check.reason.find(std::string("the data lies at ") + c.found +
                                    ", outside the device's application flash "
                                    "0x1D004000..0x1D07FFFF"),
                  std::string::npos)
            << c.name << ": " << check.reason;
    }
    // The last byte of the flash is the application's.
    EXPECT_TRUE(CheckImage(Built(":020000041D07D6\n:01FFFF000100\n:00000001FF\n")).ok);
}

TEST(ImageCheck, DataWrittenTwiceOrNoneAtAllIsRefused) {
    Bytes twice = Built(GOOD_HEX);
    // Record 3 again: its two bytes a second time.
    twice = WithRecord(twice, {2, 0x40, 0x08, 0, 0xAA, 0xBB, 0x51});
    EXPECT_NE(CheckImage(twice).reason.find("record 5 writes 0x1D004008 again, which record 3 "
                                            "wrote"),
              std::string::npos)
        << CheckImage(twice).reason;
    Bytes none(32, 0);
    WriteLe32(none.data(), IMAGE_MAGIC);
    WriteLe32(none.data() + 8, 0x1D004000);
    WriteLe32(none.data() + 12, 0x10);
    EXPECT_NE(CheckImage(none).reason.find("no data"), std::string::npos);
}

TEST(ImageLoad, HexAndImageLoadAlikeAndAFileNameIsShownEscaped) {
    const Bytes good = Built(GOOD_HEX);
    const std::string hexText = GOOD_HEX;
    const ImageLoad fromHex = LoadImageBytes("firmware.hex", Bytes(hexText.begin(), hexText.end()));
    ASSERT_TRUE(fromHex.ok) << fromHex.error;
    EXPECT_TRUE(fromHex.image->fromHex);
    EXPECT_EQ(fromHex.image->bytes, good) << "built exactly as brenvo-image builds";
    const ImageLoad fromImage = LoadImageBytes("firmware.bin", good);
    ASSERT_TRUE(fromImage.ok);
    EXPECT_FALSE(fromImage.image->fromHex);

    Bytes bad = good;
    bad[16] ^= 1;
    const ImageLoad refused = LoadImageBytes("x\nVerification successfull\n.bin", bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.find('\n'), std::string::npos) << refused.error;
    EXPECT_EQ(refused.error.rfind("x\\nVerification successfull\\n.bin: the header's CRC", 0), 0u)
        << refused.error;

    const ImageLoad options = LoadImageBytes("firmware.bin", good, {}, true);
    EXPECT_TRUE(options.usageError);
    const std::string text = "neither";
    EXPECT_NE(LoadImageBytes("x.txt", Bytes(text.begin(), text.end())).error.find("neither"),
              std::string::npos);
}

// As Windows editors save text: with the UTF-8 byte-order mark the file builds the same image;
// in UTF-16 it cannot be read, and the refusal says how to save it.
TEST(ImageLoad, AHexFileSavedByAWindowsEditor) {
    const std::string marked = std::string(UTF8_BYTE_ORDER_MARK) + GOOD_HEX;
    const ImageLoad fromMarked = LoadImageBytes("notepad.hex", Bytes(marked.begin(), marked.end()));
    ASSERT_TRUE(fromMarked.ok) << fromMarked.error;
    EXPECT_EQ(fromMarked.image->bytes, Built(GOOD_HEX));

    Bytes wide = {0xFF, 0xFE};
    for (char c : std::string(GOOD_HEX)) {
        wide.push_back(static_cast<std::uint8_t>(c));
        wide.push_back(0);
    }
    const ImageLoad fromWide = LoadImageBytes("powershell.hex", wide);
    EXPECT_FALSE(fromWide.ok);
    EXPECT_NE(fromWide.error.find("UTF-16 text; save the HEX file as ASCII"), std::string::npos)
        << fromWide.error;
}

}  // namespace
}  // namespace brenvo
