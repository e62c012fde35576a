/*
 * Turns a path into a PreparedImage: LoadImageFile reads and checks the file, and PrepareImage
 * copies out the results and adds the report and a table of running data byte totals.
 * DataBytesOfRecords later looks a record count up in that table without decoding anything again.
 * RecordRun stands apart and only strips the header and length bytes from an image.
 */
#include "ImageInput.h"

#include <algorithm>

#include "ImageFile.h"

namespace brenvo::flash {
namespace {

// Adds one entry per whole record, even for an empty or non-data one, so that entry n - 1 belongs
// to record n. A 16-byte data record, an address record and an 8-byte data record give 16, 16, 24.
std::vector<std::uint64_t> DataBytesThrough(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint64_t> through;
    std::uint64_t total = 0;
    std::size_t at = IMAGE_HEADER_SIZE;
    while (at < image.size()) {
        const std::size_t length = image[at];
        if (at + 1 + length > image.size()) {
            break;
        }
        HexRecord record;
        if (length > 0 && DecodeBinaryRecord(image.data() + at + 1, length, record) &&
            record.type == HEX_DATA) {
            total += record.data.size();
        }
        through.push_back(total);
        at += 1 + length;
    }
    return through;
}

}  // namespace

std::uint64_t PreparedImage::DataBytesOfRecords(std::uint64_t records) const {
    if (records == 0 || dataBytesThrough.empty()) {
        return 0;
    }
    // A count past the table gives the full total: with 16, 16, 24, two records give 16 and nine
    // give 24.
    return dataBytesThrough[std::min<std::uint64_t>(records, dataBytesThrough.size()) - 1];
}

PreparedImage PrepareImage(const std::string& path, const BuildOptions& options,
                           bool hexOptionsGiven) {
    PreparedImage prepared;
    prepared.userPath = path;
    prepared.load = LoadImageFile(path, options, hexOptionsGiven);
    // Copied before the check for failure, so a refused HEX file still shows what its build warned
    // about.
    prepared.warnings = prepared.load.warnings;
    if (!prepared.load.ok) {
        prepared.error = prepared.load.error;
        prepared.usageError = prepared.load.usageError;
        return prepared;
    }
    const CheckedImage& image = *prepared.load.image;
    prepared.fromHex = image.fromHex;
    prepared.bytes = image.bytes;
    prepared.report = InspectImage(prepared.bytes);
    prepared.dataBytesThrough = DataBytesThrough(prepared.bytes);
    prepared.ok = true;
    return prepared;
}

Bytes RecordRun(const std::vector<std::uint8_t>& image) {
    Bytes records;
    for (auto at = static_cast<std::size_t>(IMAGE_HEADER_SIZE); at < image.size();) {
        const std::size_t length = image[at];
        // A last record cut short adds the bytes it has. The end is at least one past the length
        // byte, so the loop advances even over an empty record.
        const std::size_t end = std::min(image.size(), at + 1 + length);
        records.insert(records.end(), image.begin() + static_cast<long>(at) + 1,
                       image.begin() + static_cast<long>(end));
        at = end;
    }
    return records;
}

}  // namespace brenvo::flash
