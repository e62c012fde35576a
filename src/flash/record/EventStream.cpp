#include "EventStream.h"

#include <chrono>
#include <cstdint>

#include "FileNames.h"
#include "FlashReport.h"
#include "WriteAll.h"

namespace brenvo::flash {

CEventStream::CEventStream(std::ostream& out, std::function<std::string()> failure)
    : m_out(&out), m_outFailure(std::move(failure)) {}

CEventStream::CEventStream(int fd) : m_fd(fd) {}

std::unique_ptr<CEventStream> CEventStream::OpenFile(const std::string& name, std::string& error,
                                                     std::chrono::milliseconds patience,
                                                     const std::atomic<bool>* interrupted,
                                                     platform::OpenOutcome* outcome) {
    int fd = -1;
    const platform::OpenOutcome opened =
        platform::OpenForWriting(platform::PathFromName(name), fd, error, patience, interrupted);
    if (outcome != nullptr) {
        *outcome = opened;
    }
    if (opened != platform::OpenOutcome::OPENED) {
        return nullptr;
    }
    return std::unique_ptr<CEventStream>(new CEventStream(fd));
}

CEventStream::~CEventStream() {
    platform::CloseWritten(m_fd);
}

void CEventStream::Emit(const std::string& name, const nlohmann::ordered_json& fields) {
    nlohmann::ordered_json event = {{"schema", EVENT_SCHEMA},
                                    {"event", name},
                                    {"time", UtcTimestamp(std::chrono::system_clock::now())}};
    for (const auto& [key, value] : fields.items()) {
        event[key] = value;
    }
    EmitWhole(event);
}

void CEventStream::EmitWhole(const nlohmann::ordered_json& event) {
    // One line: dump() without indentation escapes every line end inside a text. The texts are
    // made valid UTF-8 by their makers; one that slips through is replaced, never thrown on.
    WriteLine(event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void CEventStream::WriteLine(std::string line) {
    if (!m_failure.empty()) {
        return;  // the reader is gone: a later line would only follow a missing one
    }
    if (m_out != nullptr) {
        // The stream's buffer is empty here (only events go into it), and write() hands the
        // line on in one piece.
        m_out->write(line.data(), static_cast<std::streamsize>(line.size()));
        m_out->flush();
        if (!*m_out) {
            const std::string why = m_outFailure ? m_outFailure() : std::string();
            m_failure = "standard output could not be written" + (why.empty() ? "" : ": " + why);
        }
        return;
    }
    std::string why;
    if (platform::WriteAll(m_fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                           &why) != line.size()) {
        m_failure = why.empty() ? "the write failed" : why;
    }
}

nlohmann::ordered_json EventTextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr)
                        : nlohmann::ordered_json(Utf8OrEscaped(text));
}

}  // namespace brenvo::flash
