/*
 * Wraps a HID platform, and each device it opens, in objects that pass calls straight through and
 * copy the reports that moved into a shared log. A call goes to the wrapped object first, and its
 * result is returned unchanged after any entry is made. One log serves the platform wrapper and
 * its devices; TakeAll drains it and FormatTracedReport turns an entry into a line of text.
 */
#include "ReportTrace.h"

#include <cstdio>

namespace brenvo::flash {
namespace {

class TracingDevice final : public hid::IHidDevice {
public:
    TracingDevice(std::shared_ptr<hid::IHidDevice> inner, std::shared_ptr<CTraceLog> log)
        : m_inner(std::move(inner)), m_log(std::move(log)) {}

    int ReadReport(std::uint8_t* data, std::chrono::milliseconds timeout) override {
        const int count = m_inner->ReadReport(data, timeout);
        // A zero or negative count leaves no entry. The time is taken once the read has returned,
        // so it marks the arrival and not the start of the wait.
        if (count > 0) {
            m_log->Add({false, std::chrono::steady_clock::now(), {data, data + count}});
        }
        return count;
    }
    bool WriteReport(const std::uint8_t* report) override {
        const bool written = m_inner->WriteReport(report);
        // A failed write is not logged. The copy ends at REPORT_SIZE, so the caller's buffer must
        // be that long, id included.
        if (written) {
            // Byte 0 is the report id, not data.
            m_log->Add(
                {true, std::chrono::steady_clock::now(), {report + 1, report + hid::REPORT_SIZE}});
        }
        return written;
    }

private:
    std::shared_ptr<hid::IHidDevice> m_inner;
    std::shared_ptr<CTraceLog> m_log;
};

class TracingPlatform final : public hid::IHidPlatform {
public:
    TracingPlatform(std::shared_ptr<hid::IHidPlatform> inner, std::shared_ptr<CTraceLog> log)
        : m_inner(std::move(inner)), m_log(std::move(log)) {}

    bool IsAvailable() const override { return m_inner->IsAvailable(); }
    std::vector<hid::HidInterfaceInfo> Enumerate() override { return m_inner->Enumerate(); }
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path, std::string* failure) override {
        std::shared_ptr<hid::IHidDevice> device = m_inner->Open(path, failure);
        // Wrapping a null device would return a non-null pointer and hide the failed open from the
        // caller.
        if (!device) {
            return nullptr;
        }
        return std::make_shared<TracingDevice>(std::move(device), m_log);
    }
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override {
        return m_inner->Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_inner->Unsubscribe(token); }
    std::string RemovalNoticeFailure() const override { return m_inner->RemovalNoticeFailure(); }
    std::string DeviceLockKey(const std::string& path) const override {
        return m_inner->DeviceLockKey(path);
    }

private:
    std::shared_ptr<hid::IHidPlatform> m_inner;
    std::shared_ptr<CTraceLog> m_log;
};

}  // namespace

void CTraceLog::Add(TracedReport report) {
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
}

std::vector<TracedReport> CTraceLog::TakeAll() {
    std::lock_guard lock(m_mutex);
    std::vector<TracedReport> taken;
    // Swapping under the lock empties the log without copying the reports, so each one is handed
    // out once.
    taken.swap(m_reports);
    return taken;
}

std::shared_ptr<hid::IHidPlatform> MakeTracingPlatform(std::shared_ptr<hid::IHidPlatform> inner,
                                                       std::shared_ptr<CTraceLog> log) {
    return std::make_shared<TracingPlatform>(std::move(inner), std::move(log));
}

std::string FormatTracedReport(const TracedReport& report,
                               std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(report.at - start).count();
    char line[32];
    // An outgoing report 1.5 s after start begins "[   1.500] >"; one older than start shows a
    // negative time.
    std::snprintf(line, sizeof line, "[%8.3f] %c", seconds, report.out ? '>' : '<');
    std::string text = line;
    for (std::uint8_t byte : report.data) {
        // A space, two hex digits and the terminating null fill the four bytes exactly: 0x0A
        // becomes " 0a".
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace brenvo::flash
