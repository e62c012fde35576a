/*
 * Follows a run and tells it twice: into the run record, and live to the events, progress, trace
 * and log outputs, each of which may be null. Start sets the time origin, then repeated Idle calls
 * read the view's bar to learn how far the open operation is. OpenOperation and CloseOperation
 * bracket one operation, and RecordEnd translates the core's outcome into the result that closes
 * it. m_open is the index of the open record; the command, times and counters beside it belong to
 * that operation and are reset when the next one opens.
 */
#include "RunRecorder.h"

#include <algorithm>

#include "Protocol.h"

namespace brenvo::flash {

using ui::Outcome;

namespace {
// How often the programming progress is an event: often enough to follow, seldom enough that a
// follower of several devices is not flooded with one line per 64-byte report.
constexpr auto PROGRESS_EVENT_INTERVAL = std::chrono::milliseconds(250);

// A zero time gives 0 and not a division by zero, whose infinity JSON cannot hold.
double PerSecond(std::uint64_t bytes, double seconds) {
    return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
}
}  // namespace

// The name serves as the record's operation name, the events' field and the progress phase. A
// command without a case of its own comes out as "enter-boot".
const char* OperationName(std::uint8_t command) {
    switch (command) {
        case CMD_ERASE:
            return "erase";
        case CMD_PROGRAM:
            return "program";
        case CMD_VERIFY:
            return "verify";
        case CMD_RUN_APP:
            return "run-app";
        case CMD_VERSION:
            return "version";
        default:
            return "enter-boot";
    }
}

bool IsUserOperation(std::uint8_t command) {
    return command == CMD_ERASE || command == CMD_PROGRAM || command == CMD_VERIFY ||
           command == CMD_RUN_APP;
}

CRunRecorder::CRunRecorder(const FlashOptions& options, const PreparedImage* image,
                           SessionOutput output, std::shared_ptr<CTraceLog> trace,
                           RunRecord& record)
    : m_options(options),
      m_image(image),
      m_output(output),
      m_trace(std::move(trace)),
      m_record(record) {}

// The trace stamps and the search time count from here, so this must run before the first Idle.
void CRunRecorder::Start() {
    m_start = std::chrono::steady_clock::now();
    m_lastActivity = m_start;
}

void CRunRecorder::ClearProgress() {
    if (m_output.progress != nullptr) {
        m_output.progress->Clear();
    }
}

void CRunRecorder::WriteTrace() {
    if (!m_trace || m_output.trace == nullptr) {
        return;
    }
    const std::vector<TracedReport> reports = m_trace->TakeAll();
    // The progress line is wiped only when there are reports to write; wiping it on every idle
    // pass would make it flicker.
    if (!reports.empty() && m_output.progress != nullptr) {
        m_output.progress->Clear();
    }
    for (const TracedReport& report : reports) {
        *m_output.trace << FormatTracedReport(report, m_start) << '\n';
    }
    m_output.trace->flush();
}

// The trace is written first so that the progress line, redrawn last, ends up below it.
void CRunRecorder::Idle(const CHeadlessView& view) {
    WriteTrace();
    // The bar's position is taken as a record count only while its maximum equals the image's
    // record count. Under another maximum it measures something else, and the last count stands.
    if (m_open && m_openCommand == CMD_PROGRAM && m_image != nullptr) {
        // While programming the core keeps the bar at the records read, out of those in the file.
        if (view.ProgressMax() == static_cast<int>(m_image->report.recordsPresent) &&
            view.ProgressPos() != m_recordsRead) {
            m_recordsRead = view.ProgressPos();
            m_lastActivity = std::chrono::steady_clock::now();
            // CurrentSample derives sinceChange from this moment, which keeps the displayed rate
            // steady between two counts.
            m_recordsChanged = m_lastActivity;
        }
        EmitProgress();
    }
    // The position starts at -1 for a new operation, so the first one read, even 0, counts as
    // activity.
    if (m_open && m_openCommand == CMD_VERIFY && view.ProgressPos() != m_verifyPosition) {
        // The verify's sweep of the flash, a request per window: each window answered is news.
        m_verifyPosition = view.ProgressPos();
        m_lastActivity = std::chrono::steady_clock::now();
    }
    // Drawn during the search and during an open operation other than Run Application; between
    // operations there is nothing to show.
    if (m_output.progress != nullptr &&
        (!m_connected || (m_open && m_openCommand != CMD_RUN_APP))) {
        m_output.progress->Update(CurrentSample());
    }
}

ProgressSample CRunRecorder::CurrentSample() const {
    const auto now = std::chrono::steady_clock::now();
    ProgressSample sample;
    if (!m_connected) {
        sample.phase = "search";
        sample.elapsed = now - m_start;
        sample.limit = std::chrono::duration<double>(m_options.waitSeconds);
        return sample;
    }
    sample.phase = OperationName(m_openCommand);
    sample.elapsed = now - m_openSince;
    // For other commands bytesTotal stays zero, which makes the progress text show the time alone.
    if (m_openCommand == CMD_PROGRAM && m_image != nullptr) {
        sample.bytesDone = ProgrammedBytes();
        sample.bytesTotal = m_image->DataBytes();
        sample.sinceChange = now - m_recordsChanged;
    }
    return sample;
}

void CRunRecorder::EmitProgress() {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t bytes = ProgrammedBytes();
    // An event needs new bytes and 250 ms since the last one. OpenOperation sets that time to the
    // start, so growth seen at 100 ms is held back and reported by the first call from 250 ms on.
    if (m_output.events == nullptr || bytes == m_progressBytes ||
        now - m_progressEmitted < PROGRESS_EVENT_INTERVAL) {
        return;
    }
    m_progressEmitted = now;
    m_progressBytes = bytes;
    const std::chrono::duration<double> elapsed = now - m_openSince;
    Emit("operation-progress", {{"operation", OperationName(m_openCommand)},
                                {"bytes_done", bytes},
                                {"bytes_total", m_image->DataBytes()},
                                {"bytes_per_s", PerSecond(bytes, elapsed.count())}});
}

void CRunRecorder::Emit(const std::string& name, const nlohmann::ordered_json& fields) {
    if (m_output.events != nullptr) {
        m_output.events->Emit(name, fields);
    }
}

// Zero unless a programming operation with an image is open, so RecordEnd can ask whatever the
// command was. The count is as fresh as the last Idle.
std::uint64_t CRunRecorder::ProgrammedBytes() const {
    if (!m_open || m_openCommand != CMD_PROGRAM || m_image == nullptr) {
        return 0;
    }
    // A negative position is raised to 0 first; cast as it is, it would become a huge record
    // number.
    return m_image->DataBytesOfRecords(static_cast<std::uint64_t>(std::max(m_recordsRead, 0)));
}

void CRunRecorder::OpenOperation(std::uint8_t command, bool chained) {
    OperationRecord operation;
    operation.name = OperationName(command);
    operation.chained = chained;
    operation.started = std::chrono::system_clock::now();
    m_record.operations.push_back(std::move(operation));
    // An index and not a pointer, because a later push_back may move the records.
    m_open = m_record.operations.size() - 1;
    m_openCommand = command;
    m_openChained = chained;
    m_openSince = std::chrono::steady_clock::now();
    m_lastActivity = m_openSince;
    // Nothing may carry over from the operation before: a second programming run would otherwise
    // start with the first one's record count and rate.
    m_recordsRead = 0;
    m_verifyPosition = -1;
    m_recordsChanged = m_openSince;
    m_progressEmitted = m_openSince;
    m_progressBytes = 0;
    Emit("operation-started", {{"operation", OperationName(command)}, {"chained", chained}});
}

void CRunRecorder::CloseOperation(const std::string& result, std::uint64_t bytes,
                                  std::optional<std::string> cause) {
    // With nothing open there is nothing to close, so a second close changes neither the record
    // nor the events.
    if (!m_open) {
        return;
    }
    OperationRecord& operation = m_record.operations[*m_open];
    operation.result = result;
    operation.bytes = bytes;
    operation.cause = std::move(cause);
    // Taken once, while m_open is still set, so that the record, the event and the closing line
    // agree on the duration.
    const ProgressSample sample = CurrentSample();
    operation.durationSeconds = sample.elapsed.count();
    Emit("operation-ended",
         {{"operation", operation.name},
          {"chained", operation.chained},
          {"result", result},
          {"duration_s", operation.durationSeconds},
          {"bytes", bytes},
          {"bytes_per_s", PerSecond(bytes, operation.durationSeconds)},
          {"cause", operation.cause ? nlohmann::ordered_json(*operation.cause) : nullptr}});
    if (m_output.progress != nullptr && m_openCommand != CMD_RUN_APP) {
        ProgressSample done = sample;
        // The caller's count replaces the polled one, which may lag: if the last Idle saw 90 of
        // 100 records, a successful end still shows the whole image.
        done.bytesDone = m_openCommand == CMD_PROGRAM ? bytes : 0;
        done.sinceChange = {};
        done.ending = result;
        m_output.progress->PhaseDone(done);
    }
    if (result == "ok") {
        m_done.push_back(operation.name);
    }
    // From here Idle stops reading the bar and drawing the line until another operation opens.
    m_open.reset();
    m_lastActivity = std::chrono::steady_clock::now();
}

void CRunRecorder::RecordEnd(const ui::OperationEnd& end, std::optional<std::string> cause) {
    if (!m_open || m_openCommand != end.command) {
        // A refused request never started: it is an operation all the same.
        OpenOperation(end.command, end.chained);
    }
    std::string result = "ok";
    std::uint64_t bytes = 0;
    switch (end.outcome) {
        case Outcome::REPLIED:
            if (end.command == CMD_PROGRAM && m_image != nullptr) {
                // A reply means the whole image went out, so its full size is used and not the
                // last polled count.
                bytes = m_image->DataBytes();
            } else if (end.command == CMD_VERIFY) {
                // A reply alone is no success for a verify: end.verified decides the result, while
                // the byte count is the image's verify length either way.
                bytes = m_image != nullptr ? m_image->report.verifyLength : 0;
                result = end.verified ? "ok" : "verify-failed";
            }
            break;
        case Outcome::NO_RESPONSE:
            result = "no-response";
            // What was sent before the failure, by the records last seen read.
            bytes = ProgrammedBytes();
            break;
        case Outcome::IMAGE_FAILED:
            result = "image-failed";
            bytes = ProgrammedBytes();
            break;
        case Outcome::REFUSED:
            result = "refused";
            break;
    }
    // Nothing is recorded yet: the operation stays in m_open until a later CloseOperation gives it
    // its result.
    if (end.command == CMD_RUN_APP) {
        return;  // Run Application ends when the device leaves
    }
    CloseOperation(result, bytes, std::move(cause));
}

// Fills in the device and adds no operation. The minor number is not padded: 1 and 10 give "1.10",
// 1 and 5 give "1.5".
void CRunRecorder::RecordVersion(const ui::OperationEnd& end) {
    m_record.device.serialWord1 = end.serialWord1;
    m_record.device.serialWord2 = end.serialWord2;
    m_record.device.bootloaderVersion =
        std::to_string(end.versionMajor) + "." + std::to_string(end.versionMinor);
}

void CRunRecorder::WriteLogLine(const std::string& text) {
    if (m_output.log == nullptr) {
        return;
    }
    WriteTrace();  // the reports that led to the line come before it
    // Needed even after WriteTrace, which leaves the progress line standing when it had no
    // reports; the log text would otherwise run into it.
    ClearProgress();
    *m_output.log << text << '\n' << std::flush;
}

}  // namespace brenvo::flash
