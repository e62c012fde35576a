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
    EXPECT_EQ(image.RecordsInFile(), 3u);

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

TEST(ImageFile, FileThatChangedSinceItWasLoadedDoesNotReadAsEnded) {
    // Larger than the stream's buffer, so that the reads meet the file as it is now.
    test::ImageLayout layout{.recordCount = 40};
    for (int i = 0; i < 40; ++i) {
        layout.records.push_back(Bytes(200, static_cast<std::uint8_t>(i)));
    }
    const Bytes loaded = test::ImageFileBytes(layout);
    Bytes grown = loaded;
    grown.push_back(200);
    grown.insert(grown.end(), 200, 0x77);
    struct {
        const char* name;
        Bytes changed;
        int recordsWhole;  // read before the change shows
    } cases[] = {
        {"shrunk_at_a_record_boundary", Bytes(loaded.begin(), loaded.begin() + 32 + 30 * 201), 30},
        {"grown_by_a_record", grown, 40},
    };
    for (const auto& c : cases) {
        TempFile file(loaded);
        CImageFile image;
        ASSERT_TRUE(LoadFrom(image, file.Path())) << c.name;
        EXPECT_EQ(image.RecordsInFile(), 40u);
        file.Write(c.changed);
        ASSERT_TRUE(image.Rewind());
        std::uint8_t record[255];
        for (int i = 0; i < c.recordsWhole; ++i) {
            ASSERT_EQ(image.ReadRecord(record), 200) << c.name << ": record " << i;
        }
        EXPECT_EQ(image.ReadRecord(record), -1) << c.name << ": neither the end nor a record";
        EXPECT_EQ(image.m_recordsRead.load(), static_cast<std::uint32_t>(c.recordsWhole)) << c.name;
    }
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

TEST(ImageFile, ShortFilesAndEmptyVerifyRegionsAreNoValidImage) {
    Bytes fullHeader = test::ImageFileBytes({.recordCount = 9, .verifyLength = 0x10});
    Bytes emptyRegion =
        test::ImageFileBytes({.recordCount = 9, .verifyLength = 0, .records = {{1}}});
    struct {
        const char* name;
        Bytes content;
        std::uint32_t recordCount, verifyLength;
    } cases[] = {
        {"empty_file", {}, 0, 0},
        {"shorter_than_the_magic", {'C', 'K'}, 0, 0},
        {"magic_alone", {'C', 'K', 'Z', ' '}, 0, 0},
        {"magic_then_part_of_the_fields", {'C', 'K', 'Z', ' ', 9, 0, 0, 0, 0x10}, 9, 0},
        {"header_one_byte_short", Bytes(fullHeader.begin(), fullHeader.end() - 1), 9, 0x10},
        {"empty_verify_region", emptyRegion, 9, 0},
    };
    for (const auto& c : cases) {
        TempFile file(c.content);
        CImageFile image;
        EXPECT_FALSE(LoadFrom(image, file.Path())) << c.name;
        EXPECT_FALSE(image.HasValidImage()) << c.name;
        EXPECT_EQ(image.recordCount, c.recordCount) << c.name << ": missing fields read as zero";
        EXPECT_EQ(image.verifyLength, c.verifyLength) << c.name;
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
