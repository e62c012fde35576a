#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileNames.h"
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

// A folder of its own for files a test makes, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 ("brenvo-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct Refusal {
    const char* name;
    std::string path;
    const char* reason;
};

// What cannot be a firmware file is refused at once, with its kind, and never read.
void ExpectRefused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        const FileRead read = ReadWholeFile(c.path);
        EXPECT_FALSE(read.ok) << c.name;
        EXPECT_EQ(read.error, c.reason) << c.name;
        EXPECT_TRUE(read.bytes.empty()) << c.name;
    }
}

// A file of `size` bytes of which none is written: it takes no room on the disk.
std::string SparseFile(const std::filesystem::path& path, std::uintmax_t size) {
    { std::ofstream out(path, std::ios::binary); }
    std::filesystem::resize_file(path, size);
    return platform::NameFromPath(path);
}

TEST(ReadWholeFile, RefusesADirectoryAFileTooLargeAndAMissingOne) {
    const TempFolder dir("read");
    // Past 4 GiB as well: a size kept in 32 bits would make it look small.
    const std::string huge = SparseFile(dir.Path() / "huge.bin", (std::uintmax_t{1} << 32) + 4);
    const std::string sparse = SparseFile(dir.Path() / "sparse.bin", std::uintmax_t{1} << 30);
    ExpectRefused({
        {"directory", platform::NameFromPath(dir.Path()), "it is a directory"},
        {"one_gib_sparse_file", sparse,
         "it is 1073741824 bytes, more than the 16 MiB a firmware file can be"},
        {"past_4_gib", huge, "it is 4294967300 bytes, more than the 16 MiB a firmware file can be"},
        {"missing", platform::NameFromPath(dir.Path() / "missing.bin"),
         "cannot open it: No such file or directory"},
    });
    const ImageLoad load = LoadImageFile(sparse);
    EXPECT_EQ(load.error, sparse +
                              ": it is 1073741824 bytes, more than the 16 MiB a firmware "
                              "file can be")
        << "one file name, once";
    // A limit of its own is kept to the byte.
    TempFile small(Bytes(10, 1));
    EXPECT_TRUE(ReadWholeFile(small.Path(), 10).ok);
    EXPECT_FALSE(ReadWholeFile(small.Path(), 9).ok);
}

#ifdef _WIN32
TEST(ReadWholeFile, RefusesTheNulDevice) {
    ExpectRefused({{"nul", "NUL", "it is a character device, not a regular file"}});
}
#else
// FIFOs and /dev/zero are POSIX kinds of file.
TEST(ReadWholeFile, RefusesAFifoAndADeviceWithoutWaitingOrReading) {
    const TempFolder dir("read-kinds");
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ExpectRefused({
        {"fifo_without_a_writer", fifo, "it is a FIFO (named pipe), not a regular file"},
        {"endless_device", "/dev/zero", "it is a character device, not a regular file"},
    });
}
#endif

// A name is UTF-8 text whatever the system's own names are: one outside ASCII (and outside any
// one ANSI code page, on Windows) opens, and the image loads under it.
TEST(ReadWholeFile, AFileNamedOutsideAsciiLoads) {
    const TempFolder dir("read-names");
    // "Прошивка-é.bin"
    const std::string name = platform::NameFromPath(dir.Path()) +
                             "/\xd0\x9f\xd1\x80\xd0\xbe"
                             "\xd1\x88\xd0\xb8\xd0\xb2\xd0\xba\xd0\xb0-\xc3\xa9.bin";
    const Bytes image = GoodImage(300, 4);
    {
        std::ofstream out(platform::PathFromName(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    ASSERT_TRUE(std::filesystem::exists(platform::PathFromName(name)));
    const FileRead read = ReadWholeFile(name);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.bytes, image);
    const ImageLoad load = LoadImageFile(name);
    EXPECT_TRUE(load.ok) << load.error;
    CImageFile loaded;
    ASSERT_TRUE(LoadFrom(loaded, name)) << loaded.LoadError();
    EXPECT_EQ(loaded.GetPath(), name);
}

}  // namespace
}  // namespace brenvo
