/*
 * Gathers the engine's trace events and turns them into text. Trace appends and counts under the
 * mutex; TakeAll and TakeDrops take the same mutex, hand over what has gathered and leave nothing
 * behind. The format functions work on what was taken, so no lock is held while text is made.
 */
#include "ReportTrace.h"

#include <cstdio>

#include "HidPlatform.h"

namespace brenvo::flash {
namespace {

// A space goes before each byte, so 01 A0 gives " 01 a0" and can follow a sign or a colon
// directly.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace

void CTraceLog::Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (event == TraceEvent::FRAME_BAD_CRC) {
        ++m_drops.badCrc;
    } else if (event == TraceEvent::FRAME_DROPPED && count > 0) {
        // bytes[0] is the command byte, which is why an empty frame must not get here.
        ++m_drops.otherCommand;
        m_drops.lastOtherCommand = bytes[0];
    }
    // Comes after the counting: the drops are wanted without --trace too.
    if (!m_keepReports) {
        return;
    }
    // The bytes are copied, so the caller's buffer need not outlive the call. The time is taken
    // under the lock, which keeps the list in time order.
    TracedReport report{event, std::chrono::steady_clock::now(), {bytes, bytes + count}};
    if (event == TraceEvent::REPORT_OUT) {
        // The link fills the report's last slice up with 0xFF: the trace shows the wire.
        report.data.resize(hid::REPORT_DATA_SIZE, 0xFF);
    }
    m_reports.push_back(std::move(report));
}

std::vector<TracedReport> CTraceLog::TakeAll() {
    std::lock_guard lock(m_mutex);
    std::vector<TracedReport> taken;
    // Swapping moves no report, so the engine's thread is held up only briefly.
    taken.swap(m_reports);
    return taken;
}

DroppedReplies CTraceLog::TakeDrops() {
    std::lock_guard lock(m_mutex);
    // Copied and zeroed under one lock, so a drop counted meanwhile is neither lost nor reported
    // twice.
    const DroppedReplies drops = m_drops;
    m_drops = {};
    return drops;
}

std::string FormatTracedReport(const TracedReport& report,
                               std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(report.at - start).count();
    char stamp[24];
    // Padded to eight characters so that the lines stay aligned up to 9999.999 s.
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", seconds);
    std::string text = stamp;
    switch (report.event) {
        case TraceEvent::REPORT_OUT:
            return text + ">" + HexBytes(report.data);
        case TraceEvent::REPORT_IN:
            return text + "<" + HexBytes(report.data);
        case TraceEvent::FRAME_BAD_CRC:
            return text + "dropped a frame with a bad CRC:" + HexBytes(report.data);
        case TraceEvent::FRAME_DROPPED:
            return text + "dropped a frame no request awaits:" + HexBytes(report.data);
        case TraceEvent::GIVE_UP_DROPPED:
            return text +
                   "a give-up not reported, a newer request was armed:" + HexBytes(report.data);
    }
    return text;
}

std::string DroppedRepliesText(const DroppedReplies& drops) {
    std::string text;
    if (drops.badCrc > 0) {
        text += std::to_string(drops.badCrc) +
                (drops.badCrc == 1 ? " reply had a bad CRC" : " replies had a bad CRC");
    }
    if (drops.otherCommand > 0) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", drops.lastOtherCommand);
        // One bad CRC and two other replies, the last with 0x05, give "1 reply had a bad CRC, 2
        // replies carried another command byte (0x05)".
        text += (text.empty() ? "" : ", ") + std::to_string(drops.otherCommand) +
                (drops.otherCommand == 1 ? " reply carried" : " replies carried") +
                " another command byte (" + code + ")";
    }
    // The leading space lets a caller append the result to its sentence unconditionally.
    return text.empty() ? text : " (the device answered, but " + text + ")";
}

}  // namespace brenvo::flash
