// brenvo-flash --events: what the run sees, as it sees it, one JSON object per line (JSON Lines)
// for a script or a production line's station to follow: the device found, the hand-over into
// its bootloader, the connection, each operation's start, progress and end, and last the run's
// result. Every line carries "schema" (EVENT_SCHEMA), "event" and "time" (UTC); docs/events.md
// names every event and field.
//
// A follower never sees half a line: each line goes out in one whole write, flushed as it is
// written, and nothing else is written into the same stream. A reader that goes away does not
// stop the run: the lines after it are dropped and the run says at its end why.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "WriteAll.h"

namespace brenvo::flash {

// Raised only when an event or a field changes its meaning or goes away; new events and new
// fields keep it.
inline constexpr int EVENT_SCHEMA = 1;

class CEventStream {
public:
    // Into `out` (standard output; nothing else may be written there). `failure`, when given,
    // says why writes to it failed.
    explicit CEventStream(std::ostream& out, std::function<std::string()> failure = {});
    // Into the file `name` (UTF-8), made or emptied now; a FIFO once a reader has it, waited for
    // up to `patience` while `interrupted` (may be null) stays false (platform::OpenForWriting).
    // Null, with the reason in `error` and how the open ended in `outcome` (when given), when it
    // cannot be opened.
    static std::unique_ptr<CEventStream> OpenFile(const std::string& name, std::string& error,
                                                  std::chrono::milliseconds patience = {},
                                                  const std::atomic<bool>* interrupted = nullptr,
                                                  platform::OpenOutcome* outcome = nullptr);
    ~CEventStream();
    CEventStream(const CEventStream&) = delete;
    CEventStream& operator=(const CEventStream&) = delete;

    // Writes the event `name` with `fields` after its schema, name and time. One thread.
    void Emit(const std::string& name,
              const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
    // Writes `event` (an object that has its head already: a child's line passed on) as it is.
    void EmitWhole(const nlohmann::ordered_json& event);

    // Empty while every line was written; then why the events stopped.
    const std::string& Failure() const { return m_failure; }

private:
    explicit CEventStream(int fd);
    void WriteLine(std::string line);

    std::ostream* m_out = nullptr;
    std::function<std::string()> m_outFailure;
    int m_fd = -1;
    std::string m_failure;
};

// A text for an event's field: valid UTF-8, with \xNN for what is not (as in the JSON report);
// null when empty.
nlohmann::ordered_json EventTextOrNull(const std::string& text);

}  // namespace brenvo::flash
