#include <gtest/gtest.h>

#include "ImageBytes.h"
#include "ImageFile.h"

namespace brenvo {
namespace {

using test::Bytes;
using test::ImageLayout;
using test::TempFile;

bool LoadFrom(CImageFile& image, const std::string& path) {
    CFixedChooser chooser(path);
    return image.Load(chooser);
}

TEST(ImageFile, HeaderFieldsAreZeroBeforeAnyLoad) {
    CImageFile image;
    std::uint32_t address = 1, length = 1;
    std::uint16_t crc = 1;
    image.GetVerifyParams(address, length, crc);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(image.recordCount, 0u);
    EXPECT_EQ(image.m_recordsRead.load(), 0u);
    EXPECT_FALSE(image.HasValidImage());
    EXPECT_FALSE(image.Rewind()) << "no stream";
}

TEST(ImageFile, ReadsRecordsAndCountsEmptyOnes) {
    TempFile file(test::ImageFileBytes({.recordCount = 3,
                                        .verifyAddress = 0x1D004000,
                                        .verifyLength = 0x100,
                                        .imageCrc = 0xBEEF,
                                        .records = {Bytes(5, 0x11), {}, Bytes(7, 0x22)}}));
    CImageFile image;
    ASSERT_TRUE(LoadFrom(image, file.Path()));
    EXPECT_EQ(image.GetPath(), file.Path());
    EXPECT_EQ(image.recordCount, 3u);
    EXPECT_EQ(image.verifyAddress, 0x1D004000u);
    EXPECT_EQ(image.verifyLength, 0x100u);
    EXPECT_EQ(image.imageCrc, 0xBEEF);

    ASSERT_TRUE(image.Rewind());
    std::uint8_t record[255];
    EXPECT_EQ(image.ReadRecord(record), 5);
    EXPECT_EQ(record[4], 0x11);
    EXPECT_EQ(image.ReadRecord(record), 0);
    EXPECT_EQ(image.m_recordsRead.load(), 2u) << "the empty record is counted";
    EXPECT_EQ(image.PeekRecord(record), 7);
    EXPECT_EQ(image.m_recordsRead.load(), 2u) << "a peek counts nothing";
    EXPECT_EQ(image.ReadRecord(record), 7);
    EXPECT_EQ(image.m_recordsRead.load(), 3u);
    EXPECT_EQ(image.ReadRecord(record), 0) << "end of the stream";
    EXPECT_EQ(image.m_recordsRead.load(), 3u);

    ASSERT_TRUE(image.Rewind());
    EXPECT_EQ(image.m_recordsRead.load(), 0u);
    EXPECT_EQ(image.ReadRecord(record), 5) << "a rewind starts at the first record again";
}

TEST(ImageFile, HeaderOnlyFileLoadsWithNothingToProgram) {
    TempFile file(test::ImageFileBytes({.recordCount = 0}));
    CImageFile image;
    ASSERT_TRUE(LoadFrom(image, file.Path()));
    ASSERT_TRUE(image.Rewind());
    std::uint8_t record[255];
    EXPECT_EQ(image.ReadRecord(record), 0);
}

TEST(ImageFile, RecordCutShortByTheEndOfTheFileIsRejected) {
    Bytes bytes = test::ImageFileBytes(
        {.recordCount = 2, .imageCrc = 0x4321, .records = {Bytes(4, 1), Bytes(9, 2)}});
    bytes.resize(bytes.size() - 3);
    TempFile file(bytes);
    CImageFile image;
    EXPECT_FALSE(LoadFrom(image, file.Path())) << "refused before anything is erased";
    EXPECT_FALSE(image.HasValidImage());
    // As for a wrong magic, the rejected file stays open; reading it shows the cut record.
    ASSERT_TRUE(image.Rewind());
    std::uint8_t record[255];
    EXPECT_EQ(image.ReadRecord(record), 4);
    EXPECT_EQ(image.ReadRecord(record), -1);
    EXPECT_EQ(image.m_recordsRead.load(), 1u) << "the cut record is not counted";
}

TEST(ImageFile, WrongMagicKeepsTheRejectedFileAndItsHeader) {
    TempFile file(test::ImageFileBytes({.recordCount = 7,
                                        .verifyAddress = 0x20,
                                        .imageCrc = 0x5555,
                                        .records = {{0x01}},
                                        .magic = {'C', 'K', 'Z', '!'}}));
    CImageFile image;
    EXPECT_FALSE(LoadFrom(image, file.Path()));
    EXPECT_EQ(image.GetPath(), file.Path());
    EXPECT_TRUE(image.IsOpen());
    EXPECT_EQ(image.recordCount, 7u);
    EXPECT_EQ(image.verifyAddress, 0x20u);
    EXPECT_EQ(image.imageCrc, 0x5555);
    EXPECT_TRUE(image.Rewind());
}

TEST(ImageFile, ShortFilesAndMissingFiles) {
    struct {
        const char* name;
        Bytes content;
        bool loads;
        std::uint32_t recordCount;
    } cases[] = {
        {"shorter_than_the_magic", {'C', 'K'}, false, 0},
        {"magic_then_part_of_the_header", {'C', 'K', 'Z', ' ', 9, 0, 0, 0, 0x10}, true, 9},
        {"empty_file", {}, false, 0},
    };
    for (const auto& c : cases) {
        TempFile file(c.content);
        CImageFile image;
        EXPECT_EQ(LoadFrom(image, file.Path()), c.loads) << c.name;
        EXPECT_EQ(image.recordCount, c.recordCount) << c.name << ": missing fields read as zero";
        EXPECT_EQ(image.verifyLength, 0u) << c.name;
    }
    CImageFile image;
    EXPECT_FALSE(LoadFrom(image, "/nonexistent/brenvo/image.bin"));
    EXPECT_EQ(image.GetPath(), "/nonexistent/brenvo/image.bin");
    EXPECT_FALSE(image.Rewind()) << "no stream";
}

TEST(ImageFile, CancelKeepsTheEarlierImageAndANewLoadReplacesIt) {
    TempFile first(
        test::ImageFileBytes({.recordCount = 1, .imageCrc = 0x1111, .records = {{0xA1}}}));
    TempFile second(
        test::ImageFileBytes({.recordCount = 2, .imageCrc = 0x2222, .records = {{0xB1}, {0xB2}}}));
    CImageFile image;
    ASSERT_TRUE(LoadFrom(image, first.Path()));

    CFixedChooser cancel(std::nullopt);
    EXPECT_FALSE(image.Load(cancel));
    EXPECT_EQ(image.GetPath(), first.Path());
    EXPECT_TRUE(image.HasValidImage()) << "cancelling changes nothing";
    ASSERT_TRUE(image.Rewind());
    std::uint8_t record[255];
    ASSERT_EQ(image.ReadRecord(record), 1);
    EXPECT_EQ(record[0], 0xA1);

    ASSERT_TRUE(LoadFrom(image, second.Path()));
    EXPECT_EQ(image.imageCrc, 0x2222);
    ASSERT_TRUE(image.Rewind());
    ASSERT_EQ(image.ReadRecord(record), 1);
    EXPECT_EQ(record[0], 0xB1);
}

}  // namespace
}  // namespace brenvo
