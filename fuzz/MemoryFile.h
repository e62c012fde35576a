// A file that lives in memory and has a path, for the image reader to open by name. Rewriting a
// file on disk for every input costs milliseconds in the file system's journal; this costs none.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Bytes.h"

namespace brenvo::fuzz {

class CMemoryFile {
public:
    CMemoryFile() : m_fd(memfd_create("brenvo-fuzz-image", 0)) {
        if (m_fd < 0) {
            std::abort();  // no fuzzing without the file the target reads
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~CMemoryFile() { close(m_fd); }
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    // Replaces the content.
    void Write(const Bytes& content) {
        if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, content.data(), content.size(), 0) !=
                                           static_cast<ssize_t>(content.size())) {
            std::abort();
        }
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace brenvo::fuzz
