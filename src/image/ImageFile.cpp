#include "ImageFile.h"

#include "LittleEndian.h"

namespace brenvo {
namespace {

// The header fields the loader uses end here; bytes 18..31 are reserved, read only to know that
// the header is whole, and never looked at.
constexpr std::size_t HEADER_FIELDS_SIZE = 18;

}  // namespace

CImageFile::~CImageFile() {
    CloseStream();
}

void CImageFile::CloseStream() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool CImageFile::Load(IFileChooser& chooser) {
    std::optional<std::string> chosen = chooser.ChooseImageFile();
    if (!chosen) {
        return false;  // cancelled: the earlier image stays loaded and usable
    }
    m_path = std::move(*chosen);
    m_valid = false;
    m_recordsInFile = 0;
    CloseStream();
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file == nullptr) {
        return false;
    }
    const bool headerRight = ReadHeader();
    // A record cut short by the end of the file would leave the device half programmed after the
    // erase, so such a file is refused here, before anything is sent. An empty verify region
    // would let a device that answers CRC 0 "verify" an image it never got.
    const bool streamWhole = WalkRecords();
    m_valid = headerRight && verifyLength != 0 && streamWhole;
    std::fseek(m_file, HEADER_FIELDS_SIZE, SEEK_SET);
    return m_valid;
}

bool CImageFile::ReadHeader() {
    // A header cut short reads as zeros where the file ends.
    std::uint8_t header[IMAGE_HEADER_SIZE] = {};
    std::rewind(m_file);
    const std::size_t got = std::fread(header, 1, sizeof header, m_file);
    recordCount = ReadLe32(header + 4);
    verifyAddress = ReadLe32(header + 8);
    verifyLength = ReadLe32(header + 12);
    imageCrc = static_cast<std::uint16_t>(header[16] | header[17] << 8);
    return got == sizeof header && ReadLe32(header) == IMAGE_MAGIC;
}

bool CImageFile::WalkRecords() {
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(m_file);
    long position = IMAGE_HEADER_SIZE;
    while (position < size) {
        if (std::fseek(m_file, position, SEEK_SET) != 0) {
            return false;
        }
        const int length = std::fgetc(m_file);
        if (length == EOF) {
            return false;
        }
        position += 1 + length;
        if (position <= size) {
            ++m_recordsInFile;
        }
    }
    return position == size && !std::ferror(m_file);
}

bool CImageFile::Rewind() {
    if (m_file == nullptr) {
        return false;
    }
    std::fseek(m_file, IMAGE_HEADER_SIZE, SEEK_SET);
    m_recordsRead.store(0, std::memory_order_relaxed);
    return true;
}

int CImageFile::ReadRecordBytes(std::uint8_t* destination) {
    if (m_file == nullptr) {
        return END_OF_STREAM;
    }
    // The next record's place in the stream; a peek does not count, so both ask the same count.
    const std::uint32_t index = m_recordsRead.load(std::memory_order_relaxed);
    const int length = std::fgetc(m_file);
    if (length == EOF) {
        // Only the end that Load walked to is the image's end; an earlier one means the file
        // shrank since, and a read error is no end at all.
        return std::ferror(m_file) || index < m_recordsInFile ? -1 : END_OF_STREAM;
    }
    if (index >= m_recordsInFile) {
        return -1;  // records that Load never saw: the file grew or was replaced
    }
    const std::size_t got = std::fread(destination, 1, static_cast<std::size_t>(length), m_file);
    return got < static_cast<std::size_t>(length) ? -1 : length;
}

int CImageFile::ReadRecord(std::uint8_t* destination) {
    const int length = ReadRecordBytes(destination);
    if (length == END_OF_STREAM) {
        return 0;
    }
    if (length >= 0) {
        m_recordsRead.fetch_add(1, std::memory_order_relaxed);
    }
    return length;
}

int CImageFile::PeekRecord(std::uint8_t* destination) {
    if (m_file == nullptr) {
        return 0;
    }
    const long position = std::ftell(m_file);
    const int length = ReadRecordBytes(destination);
    // fseek also clears an end-of-file indicator that the read may have set.
    std::fseek(m_file, position, SEEK_SET);
    return length == END_OF_STREAM ? 0 : length;
}

void CImageFile::GetVerifyParams(std::uint32_t& address, std::uint32_t& length,
                                 std::uint16_t& crc) const {
    address = verifyAddress;
    length = verifyLength;
    crc = imageCrc;
}

}  // namespace brenvo
