// The engine's image: a firmware image read once and checked (ImageLoad.h), whose header the
// verify request carries and whose records the program requests carry. The header is 32 bytes
// ("CKZ ", record count, verify address, verify length, image CRC, all little-endian), and each
// record a length byte and that many bytes. Records are handed out from the bytes loaded, never
// from the file again, so what is programmed and verified is what was checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileChooser.h"
#include "FlashWindows.h"

namespace brenvo {

inline constexpr std::uint32_t IMAGE_MAGIC = 0x205A4B43;  // "CKZ " read little-endian
inline constexpr long IMAGE_HEADER_SIZE = 32;

class CImageFile {
public:
    CImageFile() = default;
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Asks `chooser` for an image (IFileChooser::ChooseImage: read once and checked). True when
    // one was chosen and passed the check. A cancelled choice changes nothing; any other failure
    // leaves no image (HasValidImage false), the chosen path, and the reason in LoadError.
    bool Load(IFileChooser& chooser);

    std::string GetPath() const { return m_path; }
    // Why the last Load failed, one line naming the file; empty after a load that succeeded.
    const std::string& LoadError() const { return m_loadError; }
    // The image loaded, or null.
    std::shared_ptr<const CheckedImage> Image() const { return m_image; }

    // Back to the first record; the count of records read starts again at 0. False with no image.
    bool Rewind();

    // Reads the next record into `destination`, which has room for 255 bytes. Returns its length
    // L (1..255), 0 at the end of the records or for an empty record (which is counted), or -1 (not
    // counted) for a record cut short by the end of the image.
    int ReadRecord(std::uint8_t* destination);

    // The same as ReadRecord, but leaves the position where it was and counts nothing.
    int PeekRecord(std::uint8_t* destination);

    void GetVerifyParams(std::uint32_t& address, std::uint32_t& length, std::uint16_t& crc) const;
    // The application flash as a full Erase-Program-Verify of the image leaves it, window by
    // window (FlashWindows.h); empty with no image.
    const std::vector<FlashWindow>& Windows() const { return m_windows; }

    // True from a Load that returned true until the next Load that fails for another reason than a
    // cancelled choice.
    bool HasValidImage() const { return m_image != nullptr; }
    // Whole records of the image loaded (0 with none).
    std::uint32_t RecordsInFile() const { return m_recordsInFile; }
    bool IsOpen() const { return m_image != nullptr; }

    // Header fields of the image loaded; 0 with none.
    std::uint32_t recordCount = 0;
    // Records read since the last Rewind. The worker advances it while the user-interface thread
    // reads it for the progress bar.
    std::atomic<std::uint32_t> m_recordsRead{0};
    std::uint32_t verifyAddress = 0;
    std::uint32_t verifyLength = 0;
    std::uint16_t imageCrc = 0;

private:
    static constexpr int END_OF_STREAM = -2;
    // The record at m_position without moving on; END_OF_STREAM past the last one.
    int RecordAt(std::uint8_t* destination, std::size_t& next) const;
    void Take(std::shared_ptr<const CheckedImage> image);

    std::string m_path;
    std::string m_loadError;
    std::shared_ptr<const CheckedImage> m_image;
    // Offset of the next record in the image's bytes: moved by the user-interface thread for the
    // first chunk and by the worker for the others, one at a time (the engine's hand-over).
    std::size_t m_position = IMAGE_HEADER_SIZE;
    std::uint32_t m_recordsInFile = 0;
    std::vector<FlashWindow> m_windows;
};

}  // namespace brenvo
