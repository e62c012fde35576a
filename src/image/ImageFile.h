// Reader of firmware image files: a 32-byte header ("CKZ ", record count, verify address, verify
// length, image CRC, all little-endian) followed by records, each a length byte and that many
// bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FileChooser.h"

namespace brenvo {

inline constexpr std::uint32_t IMAGE_MAGIC = 0x205A4B43;  // "CKZ " read little-endian
inline constexpr long IMAGE_HEADER_SIZE = 32;

class CImageFile {
public:
    CImageFile() = default;
    ~CImageFile();
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Asks `chooser` for a file and opens it. True when a file was chosen, opened, has the magic
    // and a whole header with a verify region that is not empty, and its record stream ends on a
    // record boundary. A cancelled choice changes nothing. Any other failure leaves the chosen
    // path in place, and the stream open with the header values read from it when the file could
    // be opened (a rejected file is not undone), but the image no longer counts as valid.
    bool Load(IFileChooser& chooser);

    std::string GetPath() const { return m_path; }

    // Back to the first record; the count of records read starts again at 0. False with no stream.
    bool Rewind();

    // Reads the next record into `destination`, which has room for 255 bytes. Returns its length
    // L (1..255), 0 at the end of the stream or for an empty record (which is counted), or -1 (not
    // counted) for a record cut short by the end of the file, a read error, or a stream that no
    // longer ends where Load found it: at fewer or more records than RecordsInFile. The file
    // changed on disk then, and its end is no end of the image.
    int ReadRecord(std::uint8_t* destination);

    // The same as ReadRecord, but leaves the stream where it was and counts nothing.
    int PeekRecord(std::uint8_t* destination);

    void GetVerifyParams(std::uint32_t& address, std::uint32_t& length, std::uint16_t& crc) const;

    // True from a Load that returned true until the next Load that fails for another reason than a
    // cancelled choice.
    bool HasValidImage() const { return m_valid; }
    // Whole records that Load found in the file (0 before any load or for a file not opened).
    std::uint32_t RecordsInFile() const { return m_recordsInFile; }
    bool IsOpen() const { return m_file != nullptr; }

    // Header fields: 0 until a file gives them. A header cut short leaves the missing fields 0.
    std::uint32_t recordCount = 0;
    // Records read since the last Rewind. The worker advances it while the user-interface thread
    // reads it for the progress bar.
    std::atomic<std::uint32_t> m_recordsRead{0};
    std::uint32_t verifyAddress = 0;
    std::uint32_t verifyLength = 0;
    std::uint16_t imageCrc = 0;

private:
    void CloseStream();
    // Reads the header fields; true when the whole 32-byte header is there with the magic.
    bool ReadHeader();
    // Walks the record stream, counting records into m_recordsInFile; true when it ends on a
    // record boundary and reads without error.
    bool WalkRecords();
    // ReadRecord without counting; END_OF_STREAM where ReadRecord gives 0 for the stream's end.
    static constexpr int END_OF_STREAM = -2;
    int ReadRecordBytes(std::uint8_t* destination);

    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_valid = false;
    std::uint32_t m_recordsInFile = 0;
};

}  // namespace brenvo
