/*
 * Gathers output in a fixed buffer and passes it on to the descriptor. overflow() and xsputn()
 * empty the buffer through Drain() when room runs out, and sync() does so on a flush. Once
 * m_failure holds a reason, Drain() fails without writing, which tells the stream that its output
 * has stopped.
 */
#include "FdOutput.h"

#include <cstdint>
#include <cstring>

#include "WriteAll.h"

namespace brenvo::flash {

bool CFdOutput::Drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    // Reset before the write, so bytes that fail to go out are dropped and not sent again by the
    // next flush.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (size == 0) {
        return m_failure.empty();
    }
    if (!m_failure.empty()) {
        return false;  // the output is gone: what is left is dropped, once more unwritten
    }
    std::string error;
    if (platform::WriteAll(m_fd, reinterpret_cast<const std::uint8_t*>(m_buffer.data()), size,
                           &error) != size) {
        m_failure = error;
        return false;
    }
    return true;
}

CFdOutput::int_type CFdOutput::overflow(int_type c) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CFdOutput::sync() {
    return Drain() ? 0 : -1;
}

std::streamsize CFdOutput::xsputn(const char_type* text, std::streamsize count) {
    if (count <= 0) {
        return 0;
    }
    const auto size = static_cast<std::size_t>(count);
    if (count > epptr() - pptr()) {
        if (!Drain()) {
            return 0;
        }
        // With 4000 of 4096 bytes held, 200 more drain the 4000 and are then buffered; 5000 more
        // drain them and go out directly.
        if (size > m_buffer.size()) {
            std::string error;
            if (platform::WriteAll(m_fd, reinterpret_cast<const std::uint8_t*>(text), size,
                                   &error) != size) {
                m_failure = error;
                return 0;
            }
            return count;
        }
    }
    std::memcpy(pptr(), text, size);
    pbump(static_cast<int>(count));
    return count;
}

}  // namespace brenvo::flash
