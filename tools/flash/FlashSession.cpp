/*
 * Flashes one device by pressing the core's buttons in turn and watching what comes back. Run
 * connects first, then takes the steps the options ask for, and stops at the first failure with
 * its exit code and message. While a step waits in the loop, the core calls the observer methods,
 * which note load results, operation ends and the version and keep the run record; the step then
 * judges what they noted. Idle writes the trace, follows the programming bar and refreshes the
 * progress. m_lastActivity ties these together: too long a silence makes Stalled end the wait.
 */
#include "FlashSession.h"

#include <cstdio>

#include "DeviceList.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "HexText.h"
#include "LogTexts.h"

namespace brenvo::flash {
namespace {

using namespace std::chrono_literals;
using ui::Button;
using ui::Outcome;

// How long a button may stay disabled when its turn comes: the core enables the next one in the
// same step that ends the last operation, so this is only ever reached when something is wrong.
constexpr auto BUTTON_WAIT = 5s;
// How long the device has to leave its bootloader after Run Application.
constexpr auto RUN_LEAVE_WAIT = 3s;
// Beyond a request's tries and time-outs, how long an operation may stay silent before the run
// stops waiting for its end. The engine gives every request an end (a reply or a give-up) unless
// its worker is stuck in a device call: a write the device never takes holds the worker, and
// with it the tries and time-outs, until the core stops the worker.
constexpr auto STALL_GRACE = 5s;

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

// The operations that belong in the run's record; version and enter-boot requests serve the
// connection and stay out of it.
bool IsUserOperation(std::uint8_t command) {
    return command == CMD_ERASE || command == CMD_PROGRAM || command == CMD_VERIFY ||
           command == CMD_RUN_APP;
}

// Tries times time-out of the requests the core's buttons and chain send: how long the engine
// itself may take to give up on one (for programming: on one chunk).
std::chrono::milliseconds RequestSpan(std::uint8_t command, bool chained) {
    // Chained programming gives up on a chunk after 3 times 0.5 s, or 1.5 s; the requests in the
    // last line take 3 times 5 s, or 15 s. With STALL_GRACE added, a chained program counts as
    // stalled after 6.5 s of silence and a verify after 20 s.
    if (command == CMD_PROGRAM && chained) {
        return 3 * 500ms;
    }
    if (command == CMD_RUN_APP) {
        return 10ms;
    }
    return 3 * 5000ms;
}

}  // namespace

// The platform is shared by the loop and by NoConnection, which lists the interfaces when no
// connection came. The session passes itself to the loop as its observer, so it must stay in place
// while the loop lives.
CFlashSession::CFlashSession(const FlashOptions& options, const PreparedImage* image,
                             std::shared_ptr<hid::IHidPlatform> platform, SessionOutput output,
                             std::shared_ptr<CTraceLog> trace, const std::atomic<bool>* interrupted,
                             RunRecord& record)
    : m_options(options),
      m_image(image),
      m_platform(platform),
      m_output(output),
      m_trace(std::move(trace)),
      m_interrupted(interrupted),
      m_record(record),
      m_chooser(image != nullptr ? std::optional(image->load) : std::nullopt),
      m_loop(std::move(platform), m_chooser, this) {}

// With an image the load comes first, and Run Application comes last, as it makes the device leave
// its bootloader. Erase and verify with an image give LOAD, ERASE, VERIFY; without single
// operations the chain takes their place. --info needs the connection alone, so it has no steps.
std::vector<CFlashSession::Step> CFlashSession::Steps() const {
    std::vector<Step> steps;
    if (m_options.info) {
        return steps;
    }
    if (m_image != nullptr) {
        steps.push_back(Step::LOAD);
    }
    if (m_options.SingleOperations()) {
        if (m_options.erase) {
            steps.push_back(Step::ERASE);
        }
        if (m_options.program) {
            steps.push_back(Step::PROGRAM);
        }
        if (m_options.verify) {
            steps.push_back(Step::VERIFY);
        }
    } else {
        steps.push_back(Step::CHAIN);
    }
    if (m_options.run) {
        steps.push_back(Step::RUN);
    }
    return steps;
}

int CFlashSession::Run() {
    m_start = std::chrono::steady_clock::now();
    m_lastActivity = m_start;
    if (const int code = Connect(); code != EXIT_OK) {
        return code;
    }
    for (Step step : Steps()) {
        if (const int code = RunStep(step); code != EXIT_OK) {
            return code;
        }
    }
    return Succeed();
}

bool CFlashSession::Interrupted() const {
    return m_interrupted != nullptr && m_interrupted->load();
}

// Ends early when the window closes or the run is interrupted. The condition is asked again at the
// end, so true means that it holds now, even if an interruption came too; the callers therefore
// look at Interrupted themselves.
bool CFlashSession::WaitFor(const std::function<bool()>& until,
                            std::chrono::steady_clock::duration limit) {
    m_loop.RunUntil([&] { return until() || m_loop.View().Closed() || Interrupted(); },
                    std::chrono::steady_clock::now() + limit, [this] { Idle(); });
    return until();
}

int CFlashSession::Connect() {
    m_loop.Start();
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(m_options.waitSeconds));
    WaitFor([this] { return m_connected; }, wait);
    if (m_output.progress != nullptr) {
        m_output.progress->Clear();
    }
    if (Interrupted()) {
        return Fail(EXIT_INTERRUPTED, "interrupted");
    }
    return m_connected ? EXIT_OK : NoConnection();
}

// Picks the message that tells most: a device that cannot be opened, then a bootloader that was
// found and did not answer, then an application that was sent off and whose bootloader did not
// come, and last no device.
int CFlashSession::NoConnection() {
    // The core reports a device it could not open (once the link gives the reason); the device
    // list finds one too, and gives the system's reason.
    if (!m_unopenable) {
        for (const ListedInterface& listed : ListInterfaces(*m_platform)) {
            if (!listed.openable) {
                m_unopenable = std::pair(listed.path, listed.reason);
                break;
            }
        }
    }
    if (m_unopenable) {
        return Fail(EXIT_NOT_OPENABLE,
                    ui::UnopenableDeviceLine(m_unopenable->first, m_unopenable->second));
    }
    char waited[32];
    // %g drops trailing zeros: 30.0 prints as "30 s" and 2.5 as "2.5 s".
    std::snprintf(waited, sizeof waited, "%g s", m_options.waitSeconds);
    if (!m_bootloaderPath.empty()) {
        return Fail(EXIT_NO_DEVICE,
                    "the bootloader at " + m_bootloaderPath + " did not answer within " + waited);
    }
    if (!m_appModePath.empty()) {
        return Fail(EXIT_NO_DEVICE, "the device at " + m_appModePath +
                                        " was sent into its bootloader, but no bootloader "
                                        "appeared within " +
                                        waited);
    }
    return Fail(EXIT_NO_DEVICE, std::string("no device found within ") + waited);
}

int CFlashSession::RunStep(Step step) {
    // Indexed by the value of step, so the order here must be that of Step's enumerators.
    static constexpr Button BUTTONS[] = {Button::LOAD_FILE, Button::ERASE_PROGRAM_VERIFY,
                                         Button::ERASE,     Button::PROGRAM,
                                         Button::VERIFY,    Button::RUN_APP};
    const Button button = BUTTONS[static_cast<int>(step)];
    const bool enabled =
        WaitFor([&] { return m_loop.View().IsButtonEnabled(button); }, BUTTON_WAIT);
    if (Interrupted()) {
        return Fail(EXIT_INTERRUPTED, "interrupted");
    }
    if (m_loop.View().Closed()) {
        return Fail(EXIT_DEVICE_GONE, "the device went away");
    }
    if (!enabled) {
        return Fail(EXIT_OPERATION_FAILED,
                    std::string("the ") + ui::ButtonCaption(button) + " button stayed disabled");
    }
    if (step == Step::RUN) {
        return RunApplication();
    }
    // Cleared before the click, because the core may report a load result or a refusal while Click
    // is still running, and ends left from an earlier step could settle this one at once.
    m_ends.clear();
    m_load.reset();
    m_loop.Click(button);
    if (step == Step::LOAD) {
        // The load result is expected by the time Click returns, so it is read without a wait; an
        // empty m_load counts as a failure.
        if (m_load != ui::LoadResult::LOADED) {
            return Fail(EXIT_IMAGE,
                        "the loader could not load " + EscapeControl(m_image->userPath));
        }
        return EXIT_OK;
    }

    // The chain is over with its verify, so the replies to its erase and program do not end the
    // wait; an outcome other than a reply does, whichever operation it belongs to.
    const std::uint8_t last = step == Step::ERASE     ? CMD_ERASE
                              : step == Step::PROGRAM ? CMD_PROGRAM
                                                      : CMD_VERIFY;
    const auto ended = [&] {
        for (const ui::OperationEnd& end : m_ends) {
            if (end.command == last || end.outcome != Outcome::REPLIED) {
                return true;
            }
        }
        return false;
    };
    // There is no deadline: Stalled ends the wait once nothing has moved for too long, so a large
    // image may take as long as it keeps moving.
    m_loop.RunUntil([&] { return ended() || m_loop.View().Closed() || Interrupted() || Stalled(); },
                    SteadyTime::max(), [this] { Idle(); });
    // An end that has arrived counts over an interruption or a closed window seen at the same
    // moment. Below, the name and the programmed bytes are taken while the operation is still
    // open, since CloseOperation resets m_open.
    if (!ended()) {
        const std::string name = m_open ? OperationName(m_openCommand) : "the operation";
        if (Interrupted()) {
            CloseOperation("interrupted", ProgrammedBytes());
            return Fail(EXIT_INTERRUPTED, "interrupted during " + name);
        }
        if (m_loop.View().Closed()) {
            CloseOperation("device-gone", ProgrammedBytes());
            return Fail(EXIT_DEVICE_GONE, "the device went away during " + name);
        }
        // The cast cuts to whole seconds: the 6.5 s of chained programming are told as 6 s.
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            (m_open ? RequestSpan(m_openCommand, m_openChained) : 0ms) + STALL_GRACE);
        CloseOperation("no-end", ProgrammedBytes());
        return Fail(EXIT_OPERATION_FAILED,
                    name + " never ended: neither a reply nor a give-up came for " +
                        std::to_string(waited.count()) +
                        " s (a write to the device does not return)");
    }
    // The ends are in the order they were reported, so the first failure gives the message. A
    // verify that was answered still fails when the two CRCs differ.
    for (const ui::OperationEnd& end : m_ends) {
        const std::string name = OperationName(end.command);
        switch (end.outcome) {
            case Outcome::REPLIED:
                break;
            case Outcome::NO_RESPONSE:
                return Fail(EXIT_OPERATION_FAILED, name + ": no response from the device");
            case Outcome::IMAGE_FAILED:
                return Fail(EXIT_OPERATION_FAILED,
                            name + ": the image file could not be read whole any more");
            case Outcome::REFUSED:
                return Fail(EXIT_OPERATION_FAILED, name + ": the loader refused the request");
        }
        if (end.command == CMD_VERIFY && end.deviceCrc != end.imageCrc) {
            return Fail(EXIT_OPERATION_FAILED, "verification failed: the device's CRC is " +
                                                   Hex16(end.deviceCrc) + ", the image's " +
                                                   Hex16(end.imageCrc));
        }
    }
    return EXIT_OK;
}

// Here a closed window is the success, unlike in the other steps. OnOperationEnded leaves this
// operation open even when a reply comes, and it is closed here with what the wait found.
int CFlashSession::RunApplication() {
    m_loop.Click(Button::RUN_APP);
    // The device answers Run Application by leaving: its removal ends the core's connection.
    const bool left = WaitFor([this] { return m_loop.View().Closed(); }, RUN_LEAVE_WAIT);
    if (Interrupted()) {
        CloseOperation("interrupted", 0);
        return Fail(EXIT_INTERRUPTED, "interrupted");
    }
    if (!left) {
        CloseOperation("no-end", 0);
        return Fail(EXIT_OPERATION_FAILED,
                    "the device stayed in its bootloader after Run Application");
    }
    CloseOperation("ok", 0);
    return EXIT_OK;
}

int CFlashSession::Fail(int code, std::string message) {
    m_message = std::move(message);
    return code;
}

int CFlashSession::Succeed() {
    if (m_options.info) {
        m_message = "success: connected to the bootloader at " + m_bootloaderPath;
        return EXIT_OK;
    }
    std::string done;
    for (const std::string& name : m_done) {
        done += (done.empty() ? "" : ", ") + name;
    }
    m_message = "success: " + done;
    // A verify in the record has matched by now, since RunStep fails on a mismatch. After a chain
    // the message reads "success: erase, program, verify", followed by the CRC.
    for (const OperationRecord& operation : m_record.operations) {
        if (operation.name == "verify" && m_image != nullptr) {
            m_message +=
                "; the device's CRC equals the image's, " + Hex16(m_image->report.imageCrc);
        }
    }
    return EXIT_OK;
}

std::vector<std::string> CFlashSession::EnabledButtons() const {
    std::vector<std::string> captions;
    for (ui::Button button : ui::ALL_BUTTONS) {
        if (m_loop.View().IsButtonEnabled(button)) {
            captions.emplace_back(ui::ButtonCaption(button));
        }
    }
    return captions;
}

std::vector<std::string> CFlashSession::InfoLines() const {
    if (!m_version) {
        return {};
    }
    return {ui::SerialNumberLine(m_version->serialWord1, m_version->serialWord2),
            ui::BootloaderVersionLine(static_cast<std::int8_t>(m_version->versionMajor),
                                      static_cast<std::int8_t>(m_version->versionMinor))};
}

// The silence allowed is the open operation's request span plus the grace, or the grace alone
// between operations. OpenOperation, CloseOperation and newly read records seen in Idle restart
// the count.
bool CFlashSession::Stalled() const {
    const auto now = std::chrono::steady_clock::now();
    const auto span = m_open ? RequestSpan(m_openCommand, m_openChained) : 0ms;
    return now - m_lastActivity > span + STALL_GRACE;
}

// --- what the loop does between ticks and notices ---

void CFlashSession::WriteTrace() {
    if (!m_trace || m_output.trace == nullptr) {
        return;
    }
    const std::vector<TracedReport> reports = m_trace->TakeAll();
    // The progress line is cleared when there is something to write, so that a trace line does not
    // land on it.
    if (!reports.empty() && m_output.progress != nullptr) {
        m_output.progress->Clear();
    }
    for (const TracedReport& report : reports) {
        *m_output.trace << FormatTracedReport(report, m_start) << '\n';
    }
    m_output.trace->flush();
}

void CFlashSession::Idle() {
    WriteTrace();
    if (m_open && m_openCommand == CMD_PROGRAM && m_image != nullptr) {
        // While programming the core keeps the bar at the records read, out of the header's count.
        const CHeadlessView& view = m_loop.View();
        // The position is taken as a record count once the bar's range equals the image's; before
        // that it can still show something else. A change shows that programming is moving and
        // restarts the stall count.
        if (view.ProgressMax() == static_cast<int>(m_image->report.recordCount) &&
            view.ProgressPos() != m_recordsRead) {
            m_recordsRead = view.ProgressPos();
            m_lastActivity = std::chrono::steady_clock::now();
            m_recordsChanged = m_lastActivity;
        }
    }
    // Shown while searching and while an operation is open; CurrentSample reads the open
    // operation's fields, so it is not called between operations.
    if (m_output.progress != nullptr &&
        (!m_connected || (m_open && m_openCommand != CMD_RUN_APP))) {
        m_output.progress->Update(CurrentSample());
    }
}

ProgressSample CFlashSession::CurrentSample() const {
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
    if (m_openCommand == CMD_PROGRAM && m_image != nullptr) {
        sample.bytesDone = ProgrammedBytes();
        sample.bytesTotal = m_image->DataBytes();
        sample.sinceChange = now - m_recordsChanged;
    }
    return sample;
}

std::uint64_t CFlashSession::ProgrammedBytes() const {
    if (!m_open || m_openCommand != CMD_PROGRAM || m_image == nullptr) {
        return 0;
    }
    // The count is held at 0 or above before the cast, which would turn -1 into a huge unsigned
    // number.
    return m_image->DataBytesOfRecords(static_cast<std::uint64_t>(std::max(m_recordsRead, 0)));
}

void CFlashSession::OpenOperation(std::uint8_t command, bool chained) {
    OperationRecord operation;
    operation.name = OperationName(command);
    operation.chained = chained;
    operation.started = std::chrono::system_clock::now();
    m_record.operations.push_back(std::move(operation));
    // An index rather than a pointer, since the vector may move its records as it grows.
    m_open = m_record.operations.size() - 1;
    m_openCommand = command;
    m_openChained = chained;
    m_openSince = std::chrono::steady_clock::now();
    m_lastActivity = m_openSince;
    m_recordsRead = 0;
    m_recordsChanged = m_openSince;
}

void CFlashSession::CloseOperation(const std::string& result, std::uint64_t bytes) {
    // A second close finds nothing open and changes nothing, so an end reported earlier keeps its
    // result.
    if (!m_open) {
        return;
    }
    OperationRecord& operation = m_record.operations[*m_open];
    operation.result = result;
    operation.bytes = bytes;
    // Taken before m_open is reset, because ProgrammedBytes gives 0 once no operation is open.
    const ProgressSample sample = CurrentSample();
    operation.durationSeconds = sample.elapsed.count();
    if (m_output.progress != nullptr && m_openCommand != CMD_RUN_APP) {
        ProgressSample done = sample;
        done.bytesDone = m_openCommand == CMD_PROGRAM ? bytes : 0;
        done.sinceChange = {};
        m_output.progress->PhaseDone(done);
    }
    if (result == "ok") {
        m_done.push_back(operation.name);
    }
    m_open.reset();
    m_lastActivity = std::chrono::steady_clock::now();
}

// --- the core's observer ---

void CFlashSession::OnLogLine(const std::string& text) {
    if (m_output.log == nullptr) {
        return;
    }
    WriteTrace();  // the reports that led to the line come before it
    if (m_output.progress != nullptr) {
        m_output.progress->Clear();
    }
    *m_output.log << text << '\n' << std::flush;
}

void CFlashSession::OnSupervisorEvent(ui::SupervisorEvent event, const std::string& path) {
    switch (event) {
        case ui::SupervisorEvent::APP_MODE_FOUND:
            m_appModePath = path;
            break;
        case ui::SupervisorEvent::BOOTLOADER_FOUND:
            m_bootloaderPath = path;
            // Noted before the connection is made, so the record names a bootloader that was found
            // and did not answer.
            m_record.device.path = path;
            break;
        case ui::SupervisorEvent::CONNECTED:
            m_connected = true;
            m_record.device.path = path;
            break;
        case ui::SupervisorEvent::DISCONNECTED:
            break;  // the core closes the window too; the steps look at that
    }
}

void CFlashSession::OnOperationStarted(std::uint8_t command, bool chained) {
    if (m_connected && IsUserOperation(command)) {
        OpenOperation(command, chained);
    }
}

void CFlashSession::OnOperationEnded(const ui::OperationEnd& end) {
    // The first version reply fills the device's record, even if it comes before m_connected is
    // set; a later one is ignored.
    if (end.command == CMD_VERSION && end.outcome == Outcome::REPLIED && !m_version) {
        m_version = end;
        m_record.device.serialWord1 = end.serialWord1;
        m_record.device.serialWord2 = end.serialWord2;
        m_record.device.bootloaderVersion =
            std::to_string(end.versionMajor) + "." + std::to_string(end.versionMinor);
    }
    if (!m_connected || !IsUserOperation(end.command)) {
        return;
    }
    m_ends.push_back(end);
    if (!m_open || m_openCommand != end.command) {
        // A refused request never started: it is an operation all the same.
        OpenOperation(end.command, end.chained);
    }
    std::string result = "ok";
    std::uint64_t bytes = 0;
    switch (end.outcome) {
        case Outcome::REPLIED:
            if (end.command == CMD_PROGRAM && m_image != nullptr) {
                // The whole data count is used because m_recordsRead is as fresh as the last Idle
                // and may lag behind the reply.
                bytes = m_image->DataBytes();
            } else if (end.command == CMD_VERIFY) {
                bytes = m_image != nullptr ? m_image->report.verifyLength : 0;
                result = end.deviceCrc == end.imageCrc ? "ok" : "verify-failed";
            }
            break;
        case Outcome::NO_RESPONSE:
            result = "no-response";
            // What had been read for programming when the device fell silent; 0 for the other
            // operations.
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
    if (end.command == CMD_RUN_APP) {
        return;  // Run Application ends when the device leaves (RunApplication)
    }
    CloseOperation(result, bytes);
}

void CFlashSession::OnImageLoad(ui::LoadResult result) {
    m_load = result;
}

void CFlashSession::OnDeviceNotOpenable(const std::string& path, const std::string& reason) {
    // The first device reported is kept, and NoConnection then skips its own listing.
    if (!m_unopenable) {
        m_unopenable = std::pair(path, reason);
    }
}

}  // namespace brenvo::flash
