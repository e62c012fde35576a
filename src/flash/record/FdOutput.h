// A standard stream written with whole writes, which remembers why a write failed. With SIGPIPE
// ignored, a reader that went away (`brenvo-flash ... | head`) makes the writes fail with the
// system's reason instead of ending the process; the run goes on and says at its end why its
// output stopped.
#pragma once

#include <array>
#include <streambuf>
#include <string>

namespace brenvo::flash {

class CFdOutput final : public std::streambuf {
public:
    explicit CFdOutput(int fd) : m_fd(fd) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    ~CFdOutput() override { sync(); }

    // Empty while every write succeeded; then the system's reason for the first failure.
    const std::string& Failure() const { return m_failure; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    // A run that does not fit in the room left goes out after what is buffered, in one write of
    // its own when it is longer than the buffer: a line handed over whole reaches the reader whole.
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;

private:
    bool Drain();

    int m_fd;
    std::array<char, 4096> m_buffer{};
    std::string m_failure;
};

}  // namespace brenvo::flash
