// What one run of brenvo-flash writes down while the session drives it: the core's log lines as
// they come, the progress line, the traced reports, and each operation's entry in the end-of-run
// record (its result, time and bytes). It decides nothing: the session tells it when an operation
// opens and how it closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "EventStream.h"
#include "FlashOptions.h"
#include "FlashReport.h"
#include "HeadlessView.h"
#include "ImageInput.h"
#include "OperationObserver.h"
#include "ProgressLine.h"
#include "ReportTrace.h"

namespace brenvo::flash {

struct SessionOutput {
    std::ostream* log = nullptr;           // the core's log lines; null: not written
    CProgressDisplay* progress = nullptr;  // null: no progress line
    std::ostream* trace = nullptr;         // with a trace log: the reports
    CEventStream* events = nullptr;        // --events; null: none
};

// The operation's name in the record and the result line: erase, program, verify, run-app.
const char* OperationName(std::uint8_t command);
// The operations the buttons stand for (the version request and the hand-over are not).
bool IsUserOperation(std::uint8_t command);

class CRunRecorder {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `image` (may be null), `record` and what `output` points to must outlive the recorder.
    CRunRecorder(const FlashOptions& options, const PreparedImage* image, SessionOutput output,
                 std::shared_ptr<CTraceLog> trace, RunRecord& record);

    void Start();
    void Connected() { m_connected = true; }
    void ClearProgress();

    // Between the loop's ticks: the trace, the programming progress and the progress line.
    void Idle(const CHeadlessView& view);
    void WriteTrace();
    void WriteLogLine(const std::string& text);

    void RecordDevicePath(const std::string& path) { m_record.device.path = path; }
    // An event of the run for --events (nothing without it).
    void Emit(const std::string& name, const nlohmann::ordered_json& fields);
    void RecordVersion(const ui::OperationEnd& end);

    void OpenOperation(std::uint8_t command, bool chained);
    // `cause`: why a request got no usable reply although the device answered.
    void CloseOperation(const std::string& result, std::uint64_t bytes,
                        std::optional<std::string> cause = {});
    // Closes the open operation (opening it first when it never started) with the result the
    // core's end gives it. Run Application stays open: it ends when the device leaves.
    void RecordEnd(const ui::OperationEnd& end, std::optional<std::string> cause = {});

    bool IsOpen() const { return m_open.has_value(); }
    std::uint8_t OpenCommand() const { return m_openCommand; }
    bool OpenChained() const { return m_openChained; }
    SteadyTime LastActivity() const { return m_lastActivity; }
    std::uint64_t ProgrammedBytes() const;
    // The operations that succeeded, in order.
    const std::vector<std::string>& Done() const { return m_done; }

private:
    ProgressSample CurrentSample() const;
    void EmitProgress();

    const FlashOptions& m_options;
    const PreparedImage* m_image;
    SessionOutput m_output;
    std::shared_ptr<CTraceLog> m_trace;
    RunRecord& m_record;

    SteadyTime m_start;
    bool m_connected = false;
    std::vector<std::string> m_done;

    // The operation under way: its index in m_record.operations.
    std::optional<std::size_t> m_open;
    std::uint8_t m_openCommand = 0;
    bool m_openChained = false;
    SteadyTime m_openSince;
    SteadyTime m_lastActivity;
    int m_recordsRead = 0;
    int m_verifyPosition = -1;  // the bar's position last seen during a verify
    SteadyTime m_recordsChanged;
    // The last progress event: a few a second at most, however fast the chunks go.
    SteadyTime m_progressEmitted;
    std::uint64_t m_progressBytes = 0;
};

}  // namespace brenvo::flash
