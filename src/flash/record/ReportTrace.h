// What crosses the link, taken through the engine's trace hook: every 64-byte report in both
// directions for `--trace`, and the frames the engine dropped (a bad CRC, a reply to another
// request) and the give-ups it did not post. The drops are also counted, so that a request that
// ends without a usable reply although the device did answer can say why.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TraceSink.h"

namespace brenvo::flash {

struct TracedReport {
    TraceEvent event = TraceEvent::REPORT_IN;
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> data;  // a report's 64 data bytes; a dropped frame's bytes
};

// What the device answered that no request could take, since the last TakeDrops.
struct DroppedReplies {
    int badCrc = 0;
    int otherCommand = 0;
    std::uint8_t lastOtherCommand = 0;  // the command byte of the last such frame
};

// Filled on the engine's worker thread, drained on the user-interface thread.
class CTraceLog final : public ITraceSink {
public:
    // `keepReports`: keep everything for TakeAll (--trace); otherwise only count the drops.
    explicit CTraceLog(bool keepReports) : m_keepReports(keepReports) {}

    void Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) override;
    std::vector<TracedReport> TakeAll();
    DroppedReplies TakeDrops();

private:
    const bool m_keepReports;
    std::mutex m_mutex;
    std::vector<TracedReport> m_reports;
    DroppedReplies m_drops;
};

// "[   0.012] > 01 10 01 ..." (host to device), "... < ..." (device to host), or a line saying
// what the engine dropped, with the seconds since `start`.
std::string FormatTracedReport(const TracedReport& report,
                               std::chrono::steady_clock::time_point start);

// The end of a "no response" result when the device did answer: " (the device answered, but
// ...)"; empty when it did not.
std::string DroppedRepliesText(const DroppedReplies& drops);

}  // namespace brenvo::flash
