/*
 * Keeps the chosen image in memory and hands out its records from a byte offset. Load passes the
 * chosen image, or null, to Take, which resets the position, header fields and windows and refills
 * them from the new bytes. ReadRecord and PeekRecord both get their record from RecordAt, but only
 * ReadRecord stores the new offset. The count of records read goes back to 0 in Rewind, not in
 * Load, so a pass over the records starts with Rewind.
 */
#include "ImageFile.h"

#include <cstring>

#include "FlashWindows.h"
#include "LittleEndian.h"

namespace brenvo {

bool CImageFile::Load(IFileChooser& chooser) {
    std::optional<ImageLoad> chosen = chooser.ChooseImage();
    if (!chosen) {
        return false;  // cancelled: the earlier image stays loaded and usable
    }
    m_path = chosen->path;
    m_loadError = chosen->ok ? std::string() : chosen->error;
    // A failed load passes null on purpose: Take then drops the earlier image, so its records
    // cannot be read under the new path.
    Take(chosen->ok ? chosen->image : nullptr);
    return m_image != nullptr;
}

void CImageFile::Take(std::shared_ptr<const CheckedImage> image) {
    m_image = std::move(image);
    m_position = IMAGE_HEADER_SIZE;
    m_recordsInFile = 0;
    recordCount = verifyAddress = verifyLength = 0;
    imageCrc = 0;
    m_windows.clear();
    if (m_image == nullptr || m_image->bytes.size() < static_cast<std::size_t>(IMAGE_HEADER_SIZE)) {
        m_image = nullptr;
        return;
    }
    const std::uint8_t* header = m_image->bytes.data();
    recordCount = ReadLe32(header + 4);
    verifyAddress = ReadLe32(header + 8);
    verifyLength = ReadLe32(header + 12);
    imageCrc = static_cast<std::uint16_t>(header[16] | header[17] << 8);
    const Bytes& bytes = m_image->bytes;
    // Counts only records that fit whole. In a 40-byte image, a length byte of 7 at offset 32 ends
    // at 40 and counts; an 8 would end at 41 and stops the loop.
    for (std::size_t at = IMAGE_HEADER_SIZE;
         at < bytes.size() && at + 1 + bytes[at] <= bytes.size(); at += 1 + bytes[at]) {
        ++m_recordsInFile;
    }
    m_windows = VerifyWindows(ApplicationContent(bytes));
}

bool CImageFile::Rewind() {
    if (m_image == nullptr) {
        return false;
    }
    m_position = IMAGE_HEADER_SIZE;
    m_recordsRead.store(0, std::memory_order_relaxed);
    return true;
}

int CImageFile::RecordAt(std::uint8_t* destination, std::size_t& next) const {
    if (m_image == nullptr || m_position >= m_image->bytes.size()) {
        return END_OF_STREAM;
    }
    const Bytes& bytes = m_image->bytes;
    const std::size_t length = bytes[m_position];
    const std::size_t left = bytes.size() - m_position - 1;
    // Limits the copy to the bytes that exist. With 40 bytes, the position at 32 and a length byte
    // of 10, 7 bytes are copied, next becomes 40 and the result is -1.
    const std::size_t got = length < left ? length : left;
    std::memcpy(destination, bytes.data() + m_position + 1, got);
    next = m_position + 1 + got;
    return got < length ? -1 : static_cast<int>(length);
}

int CImageFile::ReadRecord(std::uint8_t* destination) {
    std::size_t next = m_position;
    const int length = RecordAt(destination, next);
    if (length == END_OF_STREAM) {
        return 0;
    }
    // Moves on even for a record cut short, so the following call finds the end and returns 0.
    m_position = next;
    if (length >= 0) {
        m_recordsRead.fetch_add(1, std::memory_order_relaxed);
    }
    return length;
}

int CImageFile::PeekRecord(std::uint8_t* destination) {
    std::size_t next = m_position;
    const int length = RecordAt(destination, next);
    return length == END_OF_STREAM ? 0 : length;
}

void CImageFile::GetVerifyParams(std::uint32_t& address, std::uint32_t& length,
                                 std::uint16_t& crc) const {
    address = verifyAddress;
    length = verifyLength;
    crc = imageCrc;
}

}  // namespace brenvo
