/*
 * Turns the path the user gave into a PreparedImage that is either ready to load or carries the
 * reason it is not. The file is read whole and its kind told from its content, not its extension;
 * HEX input is built and written to a temporary file, while a built image keeps its own path. Both
 * routes then meet in the same inspection, and only an image that passes it gets the running byte
 * totals that turn a record count into firmware bytes.
 */
#include "ImageInput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileNames.h"
#include "ImageFile.h"

namespace brenvo::flash {
namespace {

// On failure `error` is set and `bytes` may hold part of the file, so the caller must not use it.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file sets only the eof and fail bits, so bad() singles out a real
    // read error.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// The size test comes first, so a file shorter than four bytes is refused without reading past its
// end.
bool HasImageMagic(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'C' && bytes[1] == 'K' && bytes[2] == 'Z' &&
           bytes[3] == ' ';
}

// A HEX file starts with its first record's colon, perhaps behind blank space.
bool LooksLikeHex(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) {
        if (byte == ':') {
            return true;
        }
        if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n') {
            return false;
        }
    }
    // Empty or entirely blank input ends here and is not taken for HEX.
    return false;
}

std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Why an image is not fit to be flashed, in the words of `brenvo-image info`.
std::string DamageOf(const ImageReport& report) {
    // The order matters: the last return has no test of its own and blames the CRC for whatever
    // the checks above did not explain, so call this only when Good() is false.
    if (!report.magicRight) {
        return "no \"CKZ \" image header";
    }
    if (!report.streamWhole) {
        return "its record stream is cut short";
    }
    if (report.badRecords != 0) {
        return std::to_string(report.badRecords) + " record(s) with a bad checksum or length";
    }
    return "the CRC in its header (" + Hex16(report.imageCrc) + ") is not the records' (" +
           Hex16(report.regionCrc) + ")";
}

// Each record is a length byte followed by that many bytes. Records with 16, 16 and 0 data bytes
// give {16, 32, 32}.
std::vector<std::uint64_t> DataBytesThrough(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint64_t> through;
    std::uint64_t total = 0;
    std::size_t at = IMAGE_HEADER_SIZE;
    while (at < image.size()) {
        const std::size_t length = image[at];
        // A record that would run past the end stops the walk and gets no entry.
        if (at + 1 + length > image.size()) {
            break;
        }
        HexRecord record;
        if (length > 0 && DecodeBinaryRecord(image.data() + at + 1, length, record) &&
            record.type == HEX_DATA) {
            total += record.data.size();
        }
        // Records that add no data still get an entry, so that index n - 1 stays the total after n
        // records.
        through.push_back(total);
        at += 1 + length;
    }
    return through;
}

}  // namespace

CPrivateTempFile::CPrivateTempFile(const std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) {
        return;
    }
    std::string failure;
    m_file = platform::CTempFile::Create(directory, "brenvo-flash-", ".bin", failure);
    if (!m_file || !m_file->Write(bytes.data(), bytes.size(), failure) ||
        !m_file->Finish(failure)) {
        // Dropping the file leaves m_path empty, which is how Ok() reports the failure.
        m_file.reset();
        return;
    }
    m_path = platform::NameFromPath(m_file->Path());
}

std::uint64_t PreparedImage::DataBytesOfRecords(std::uint64_t records) const {
    if (records == 0 || dataBytesThrough.empty()) {
        return 0;
    }
    // Counts beyond the last record are clamped: with {16, 32, 32}, 2 records give 32, and so do
    // 9.
    return dataBytesThrough[std::min<std::uint64_t>(records, dataBytesThrough.size()) - 1];
}

// Every early return leaves `ok` false with `error` filled; usageError is set only for HEX options
// given with a built image.
PreparedImage PrepareImage(const std::string& path, const BuildOptions& options,
                           bool hexOptionsGiven) {
    PreparedImage prepared;
    prepared.userPath = path;
    std::vector<std::uint8_t> file;
    if (!ReadWholeFile(path, file, prepared.error)) {
        return prepared;
    }
    if (HasImageMagic(file)) {
        if (hexOptionsGiven) {
            prepared.usageError = true;
            prepared.error = path + " is a built image: --merge and --region apply to HEX input";
            return prepared;
        }
        prepared.bytes = std::move(file);
        prepared.loadPath = path;
    } else if (LooksLikeHex(file)) {
        BuildResult built = BuildImageFromHexFile(path, options);
        if (!built.ok) {
            prepared.error = path + ": " + built.error;
            return prepared;
        }
        prepared.fromHex = true;
        prepared.bytes = std::move(built.image);
        // Shared ownership keeps the temporary file, and so loadPath, valid while any copy of the
        // PreparedImage lives.
        prepared.built = std::make_shared<CPrivateTempFile>(prepared.bytes);
        if (!prepared.built->Ok()) {
            prepared.error =
                "cannot write the image built from " + path + " to the temporary directory";
            return prepared;
        }
        prepared.loadPath = prepared.built->Path();
    } else {
        prepared.error = path + " is neither a firmware image (\"CKZ \") nor an Intel HEX file";
        return prepared;
    }
    prepared.report = InspectImage(prepared.bytes);
    if (!prepared.report.Good()) {
        prepared.error = path + " is damaged: " + DamageOf(prepared.report);
        return prepared;
    }
    prepared.dataBytesThrough = DataBytesThrough(prepared.bytes);
    prepared.ok = true;
    return prepared;
}

}  // namespace brenvo::flash
