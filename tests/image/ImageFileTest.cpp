#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FileRead.h"
#include "ImageBytes.h"
#include "ImageFile.h"
#include "ImageLoad.h"
#include "SyntheticFirmware.h"

namespace brenvo {
namespace {

using test::Bytes;
using test::TempFile;

bool LoadFrom(CImageFile& image, const std::string& path) {
    CFixedChooser chooser(path);
    return image.Load(chooser);
}

// A good image of `size` code bytes from the start of the application's flash.
Bytes GoodImage(std::uint32_t size, std::uint32_t seed) {
    const BuildResult built = BuildImage(
        SyntheticFirmware({.start = DEVICE_FLASH.ApplicationStart(), .size = size, .seed = seed}),
        {});
    EXPECT_TRUE(built.ok) << built.error;
    return built.image;
}

std::vector<Bytes> AllRecords(CImageFile& image) {
    std::vector<Bytes> records;
    EXPECT_TRUE(image.Rewind());
    std::uint8_t record[255];
    for (int length; (length = image.ReadRecord(record)) > 0;) {
        records.emplace_back(record, record + length);
    }
    return records;
}

TEST(ImageFile, NothingBeforeAnyLoad) {
    CImageFile image;
    std::uint32_t address = 1, length = 1;
    std::uint16_t crc = 1;
    image.GetVerifyParams(address, length, crc);
    EXPECT_EQ(address + length + crc + image.recordCount, 0u);
    EXPECT_FALSE(image.HasValidImage());
    EXPECT_FALSE(image.Rewind()) << "no image";
}

TEST(ImageFile, RecordsComeFromTheBytesLoadedNotFromTheFileAgain) {
    const Bytes first = GoodImage(600, 1);
    const Bytes second = GoodImage(900, 2);
    TempFile file(first);
    CImageFile image;
    ASSERT_TRUE(LoadFrom(image, file.Path())) << image.LoadError();
    const std::vector<Bytes> loaded = AllRecords(image);
    ASSERT_EQ(loaded.size(), image.RecordsInFile());
    file.Write(second);  // replaced on disk, as between a check and the programming
    EXPECT_EQ(AllRecords(image), loaded) << "what was checked is what is programmed";
    EXPECT_EQ(image.Image()->bytes, first);
    std::uint32_t address = 0, length = 0;
    std::uint16_t crc = 0;
    image.GetVerifyParams(address, length, crc);
    EXPECT_EQ(crc, static_cast<std::uint16_t>(first[16] | first[17] << 8));
}

TEST(ImageFile, RecordsOfAnUncheckedImageReadAsTheyStand) {
    // The engine's own tests load such images; their records are opaque.
    Bytes bytes =
        test::ImageFileBytes({.recordCount = 3, .records = {Bytes(5, 0x11), {}, Bytes(7, 0x22)}});
    bytes.push_back(9);  // a record cut short
    bytes.push_back(0x33);
    test::CTestChooser chooser = test::CTestChooser::Loaded(test::UncheckedLoad(bytes));
    CImageFile image;
    ASSERT_TRUE(image.Load(chooser));
    EXPECT_EQ(image.RecordsInFile(), 3u);
    ASSERT_TRUE(image.Rewind());
    std::uint8_t record[255];
    EXPECT_EQ(image.ReadRecord(record), 5);
    EXPECT_EQ(image.ReadRecord(record), 0);
    EXPECT_EQ(image.m_recordsRead.load(), 2u) << "the empty record is counted";
    EXPECT_EQ(image.PeekRecord(record), 7);
    EXPECT_EQ(image.m_recordsRead.load(), 2u) << "a peek counts nothing";
    EXPECT_EQ(image.ReadRecord(record), 7);
    EXPECT_EQ(record[6], 0x22);
    EXPECT_EQ(image.ReadRecord(record), -1) << "cut short";
    EXPECT_EQ(image.m_recordsRead.load(), 3u) << "and not counted";
}

TEST(ImageFile, AFailedLoadLeavesNoImageAndSaysWhyAndCancelChangesNothing) {
    TempFile good(GoodImage(100, 3));
    Bytes badBytes = GoodImage(100, 3);
    badBytes[16] ^= 1;
    TempFile bad(badBytes);
    CImageFile image;
    ASSERT_TRUE(LoadFrom(image, good.Path()));
    CFixedChooser cancel(std::nullopt);
    EXPECT_FALSE(image.Load(cancel));
    EXPECT_TRUE(image.HasValidImage()) << "cancelling changes nothing";
    EXPECT_EQ(image.GetPath(), good.Path());

    EXPECT_FALSE(LoadFrom(image, bad.Path()));
    EXPECT_FALSE(image.HasValidImage());
    EXPECT_FALSE(image.Rewind());
    EXPECT_EQ(image.GetPath(), bad.Path());
    EXPECT_EQ(image.LoadError().rfind(bad.Path() + ": the header's CRC", 0), 0u)
        << image.LoadError();
}

#ifndef _WIN32
// FIFOs and /dev/zero are POSIX kinds of file.
// What cannot be a firmware file is refused at once, with its kind, and never read.
TEST(ReadWholeFile, RefusesWhatIsNoRegularFileOrTooLargeAtOnce) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brenvo-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = (dir / "sparse.bin").string();
    { std::ofstream out(sparse, std::ios::binary); }
    std::filesystem::resize_file(sparse, std::uint64_t{1} << 30);  // 1 GiB, nothing written
    struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"directory", dir.string(), "it is a directory"},
        {"fifo_without_a_writer", fifo, "it is a FIFO (named pipe), not a regular file"},
        {"endless_device", "/dev/zero", "it is a character device, not a regular file"},
        {"one_gib_sparse_file", sparse,
         "it is 1073741824 bytes, more than the 16 MiB a firmware file can be"},
        {"missing", (dir / "missing.bin").string(), "cannot open it: No such file or directory"},
    };
    for (const auto& c : cases) {
        const FileRead read = ReadWholeFile(c.path);
        EXPECT_FALSE(read.ok) << c.name;
        EXPECT_EQ(read.error, c.reason) << c.name;
        EXPECT_TRUE(read.bytes.empty()) << c.name;
    }
    const ImageLoad load = LoadImageFile(sparse);
    EXPECT_EQ(load.error, sparse +
                              ": it is 1073741824 bytes, more than the 16 MiB a firmware "
                              "file can be")
        << "one file name, once";
    std::filesystem::remove_all(dir);
    // A limit of its own is kept to the byte.
    TempFile small(Bytes(10, 1));
    EXPECT_TRUE(ReadWholeFile(small.Path(), 10).ok);
    EXPECT_FALSE(ReadWholeFile(small.Path(), 9).ok);
}
#endif

}  // namespace
}  // namespace brenvo
