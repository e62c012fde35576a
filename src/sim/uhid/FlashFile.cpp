/*
 * Moves a flash image between a raw file and memory, and turns such an image into binary records
 * in the Intel HEX layout. The reader reports a missing file apart from a faulty one, so a first
 * run can start without it. The writer fills a temporary file and renames it only once everything
 * is written. The record builder walks the image in 64-byte steps and leaves out the boot region
 * and erased steps.
 */
#include "FlashFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace brenvo::sim::uhid {
namespace {

constexpr std::size_t RECORD_DATA_LENGTH = 64;
constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_EXTENDED_LINEAR = 0x04;
constexpr std::uint8_t ERASED = 0xFF;

// The last byte makes the whole record sum to zero modulo 256. For example 02 00 00 04 08 00 sums
// to 0x0E, so the checksum is 0xF2. The length has to fit in one byte, and the sum begins at this
// record's own start because `out` may already hold others.
void AppendRecord(Bytes& out, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data,
                  std::size_t length) {
    const std::size_t start = out.size();
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    out.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    out.push_back(type);
    out.insert(out.end(), data, data + length);
    std::uint8_t sum = 0;
    for (std::size_t i = start; i < out.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + out[i]);
    }
    out.push_back(static_cast<std::uint8_t>(-sum));
}

// Reads errno, so it has to be called before any cleanup call that could overwrite it.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

FlashFileRead ReadFlashFile(const std::string& path, std::size_t size) {
    FlashFileRead read;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A file that does not exist leaves `exists` false and `error` empty, which callers take
        // as leave to start without one.
        if (errno != ENOENT) {
            read.error = SystemError("cannot read", path);
        }
        return read;
    }
    read.exists = true;
    read.contents.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        read.error = SystemError("cannot read", path);
    } else if (read.contents.size() != size) {
        read.error = path + " holds " + std::to_string(read.contents.size()) +
                     " bytes, not the device's whole flash of " + std::to_string(size);
    }
    return read;
}

bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& contents,
                    std::string& error) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemError("cannot write", temporary);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from what is done.
    while (done < contents.size()) {
        const ssize_t written = ::write(fd, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, otherwise the loop could spin without progress.
        if (written <= 0) {
            error = SystemError("cannot write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // close can report a late write error. In that case the rename is not reached and `path` keeps
    // its former contents.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

Bytes RecordsOfFlash(const std::vector<std::uint8_t>& contents, const SimConfig& config) {
    Bytes records;
    // A page is at most 0xFFFF, so this start value matches none and the first data record always
    // gets a page record before it.
    std::uint32_t page = UINT32_MAX;
    const std::size_t end = std::min<std::size_t>(contents.size(), config.flashSize);
    for (std::size_t at = config.bootRegionSize; at < end; at += RECORD_DATA_LENGTH) {
        const std::uint32_t address = config.flashBase + static_cast<std::uint32_t>(at);
        // A record never crosses a 64 KiB page: the pages and the records' length both divide
        // the flash evenly.
        const std::size_t length = std::min(RECORD_DATA_LENGTH, end - at);
        const auto* data = contents.data() + at;
        // A single byte other than 0xFF is enough to send the whole step, its erased bytes
        // included.
        if (std::all_of(data, data + length, [](std::uint8_t b) { return b == ERASED; })) {
            continue;  // erased flash needs no record
        }
        // Data records hold only the low 16 address bits. Address 0x00012340 gives page 1, sent as
        // 00 01, and offset 0x2340. Pages that are wholly erased get no page record, as this is
        // reached only with data to send.
        if (address >> 16 != page) {
            page = address >> 16;
            const std::uint8_t upper[] = {static_cast<std::uint8_t>(page >> 8),
                                          static_cast<std::uint8_t>(page & 0xFF)};
            AppendRecord(records, RECORD_EXTENDED_LINEAR, 0, upper, sizeof(upper));
        }
        AppendRecord(records, RECORD_DATA, static_cast<std::uint16_t>(address & 0xFFFF), data,
                     length);
    }
    return records;
}

}  // namespace brenvo::sim::uhid
