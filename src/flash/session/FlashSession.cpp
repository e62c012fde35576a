#include "FlashSession.h"

#include <cstdio>

#include "DeviceList.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "HexText.h"
#include "LogTexts.h"
#include "RequestTable.h"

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

// Tries times time-out of the request the core sent for the open operation: how long the engine
// itself may take to give up on it (for programming: on one chunk).
std::chrono::milliseconds RequestSpan(std::uint8_t command, bool chained) {
    return OperationRequest(command, chained).Span();
}

}  // namespace

CFlashSession::CFlashSession(const FlashOptions& options, const PreparedImage* image,
                             std::shared_ptr<hid::IHidPlatform> platform, SessionOutput output,
                             std::shared_ptr<CTraceLog> trace, const std::atomic<bool>* interrupted,
                             RunRecord& record)
    : m_options(options),
      m_image(image),
      m_platform(platform),
      m_interrupted(interrupted),
      m_record(record),
      m_trace(trace),
      m_recorder(options, image, output, std::move(trace), record),
      m_chooser(image != nullptr ? std::optional(image->load) : std::nullopt),
      m_loop(std::move(platform), m_chooser, this) {
    if (m_trace) {
        m_loop.Core().Engine().SetTraceSink(m_trace.get());
    }
}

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
    m_recorder.Start();
    if (const int code = Connect(); code != EXIT_OK) {
        return code;
    }
    bool unchanged = false;
    for (Step step : Steps()) {
        if (step == Step::CHAIN && m_options.skipUnchanged) {
            if (const int code = CheckUnchanged(unchanged); code != EXIT_OK) {
                return code;
            }
            if (unchanged) {
                continue;
            }
        }
        if (const int code = RunStep(step); code != EXIT_OK) {
            return code;
        }
    }
    if (unchanged) {
        m_record.unchanged = true;
        m_message =
            "unchanged: the device already holds the image (its region's CRC equals the "
            "image's, " +
            Hex16(m_image->report.imageCrc) +
            ", and every 1 KiB window of the application flash matches); nothing was "
            "erased or programmed";
        return EXIT_OK;
    }
    return Succeed();
}

bool CFlashSession::Interrupted() const {
    return m_interrupted != nullptr && m_interrupted->load();
}

bool CFlashSession::WaitFor(const std::function<bool()>& until,
                            std::chrono::steady_clock::duration limit) {
    m_loop.RunUntil([&] { return until() || m_loop.View().Closed() || Interrupted(); },
                    std::chrono::steady_clock::now() + limit, [this] { Idle(); });
    return until();
}

int CFlashSession::Connect() {
    m_loop.Core().SetPort(m_options.port);
    m_loop.Start();
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(m_options.waitSeconds));
    WaitFor([this] { return m_connected; }, wait);
    m_recorder.ClearProgress();
    if (Interrupted()) {
        return Fail(EXIT_INTERRUPTED, "interrupted");
    }
    return m_connected ? EXIT_OK : NoConnection();
}

int CFlashSession::NoConnection() {
    // The core reports a device it could not open (once the link gives the reason); the device
    // list finds one too, and gives the system's reason. A device held now is not one of them:
    // another loader's was reported by the core when it was refused, and this run's own (the
    // bootloader that did not answer, still open) only refuses a second open.
    if (!m_unopenable) {
        for (const ListedInterface& listed : ListInterfaces(*m_platform)) {
            if (!listed.openable && !listed.inUse) {
                m_unopenable = Unopenable{listed.path, listed.reason, false};
                break;
            }
        }
    }
    if (m_unopenable) {
        return Fail(EXIT_NOT_OPENABLE,
                    ui::UnopenableDeviceLine(m_unopenable->path, m_unopenable->reason,
                                             m_unopenable->inUse));
    }
    char waited[32];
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
    m_ends.clear();
    m_endCauses.clear();
    m_load.reset();
    m_loop.Click(button);
    if (step == Step::LOAD) {
        if (m_load != ui::LoadResult::LOADED) {
            return Fail(EXIT_IMAGE,
                        "the loader could not load " + EscapeControl(m_image->userPath));
        }
        return EXIT_OK;
    }

    // The core says when what the button started is over: a single operation's end, the chain's
    // last step, or the step that stopped it.
    const auto ended = [&] {
        for (const ui::OperationEnd& end : m_ends) {
            if (end.chainEnded) {
                return true;
            }
        }
        return false;
    };
    m_loop.RunUntil([&] { return ended() || m_loop.View().Closed() || Interrupted() || Stalled(); },
                    SteadyTime::max(), [this] { Idle(); });
    if (!ended()) {
        const std::string name =
            m_recorder.IsOpen() ? OperationName(m_recorder.OpenCommand()) : "the operation";
        if (Interrupted()) {
            m_recorder.CloseOperation("interrupted", m_recorder.ProgrammedBytes());
            return Fail(EXIT_INTERRUPTED, "interrupted during " + name);
        }
        if (m_loop.View().Closed()) {
            m_recorder.CloseOperation("device-gone", m_recorder.ProgrammedBytes());
            return Fail(EXIT_DEVICE_GONE, "the device went away during " + name);
        }
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            (m_recorder.IsOpen() ? RequestSpan(m_recorder.OpenCommand(), m_recorder.OpenChained())
                                 : 0ms) +
            STALL_GRACE);
        m_recorder.CloseOperation("no-end", m_recorder.ProgrammedBytes());
        return Fail(EXIT_OPERATION_FAILED,
                    name + " never ended: neither a reply nor a give-up came for " +
                        std::to_string(waited.count()) +
                        " s (a write to the device does not return)");
    }
    for (std::size_t i = 0; i < m_ends.size(); ++i) {
        const ui::OperationEnd& end = m_ends[i];
        const std::string name = OperationName(end.command);
        switch (end.outcome) {
            case Outcome::REPLIED:
                break;
            case Outcome::NO_RESPONSE:
                return Fail(EXIT_OPERATION_FAILED,
                            name + ": no response from the device" + m_endCauses[i]);
            case Outcome::IMAGE_FAILED:
                return Fail(EXIT_OPERATION_FAILED,
                            name + ": the image file could not be read whole any more");
            case Outcome::REFUSED:
                return Fail(EXIT_OPERATION_FAILED, name + ": the loader refused the request");
        }
        if (end.command == CMD_VERIFY && !end.verified && m_checkingUnchanged) {
            m_differs = true;
            continue;
        }
        if (end.command == CMD_VERIFY && !end.verified && end.sweepStoppedAt != 0) {
            return Fail(EXIT_OPERATION_FAILED,
                        "verification failed: the image's region matches (CRC " +
                            Hex16(end.imageCrc) +
                            "), but the device answered too slowly for the whole application "
                            "flash to be compared (it stopped at " +
                            Hex32(end.sweepStoppedAt) + ")");
        }
        if (end.command == CMD_VERIFY && !end.verified && end.differsLength != 0) {
            return Fail(EXIT_OPERATION_FAILED,
                        "verification failed: the image's region matches (CRC " +
                            Hex16(end.imageCrc) + "), but the application flash at " +
                            Hex32(end.differsAt) + ".." +
                            Hex32(end.differsAt + end.differsLength - 1) +
                            " differs from what the image leaves there");
        }
        if (end.command == CMD_VERIFY && !end.verified) {
            return Fail(EXIT_OPERATION_FAILED, "verification failed: the device's CRC is " +
                                                   Hex16(end.deviceCrc) + ", the image's " +
                                                   Hex16(end.imageCrc));
        }
    }
    return EXIT_OK;
}

int CFlashSession::CheckUnchanged(bool& unchanged) {
    m_checkingUnchanged = true;
    m_differs = false;
    const int code = RunStep(Step::VERIFY);
    m_checkingUnchanged = false;
    unchanged = code == EXIT_OK && !m_differs;
    return code;
}

int CFlashSession::RunApplication() {
    m_loop.Click(Button::RUN_APP);
    // The device answers Run Application by leaving: its removal ends the core's connection.
    const bool left = WaitFor([this] { return m_loop.View().Closed(); }, RUN_LEAVE_WAIT);
    if (Interrupted()) {
        m_recorder.CloseOperation("interrupted", 0);
        return Fail(EXIT_INTERRUPTED, "interrupted");
    }
    if (!left) {
        m_recorder.CloseOperation("no-end", 0);
        return Fail(EXIT_OPERATION_FAILED,
                    "the device stayed in its bootloader after Run Application");
    }
    m_recorder.CloseOperation("ok", 0);
    return EXIT_OK;
}

int CFlashSession::Fail(int code, std::string message) {
    m_message = std::move(message);
    return code;
}

int CFlashSession::Succeed() {
    if (m_options.info) {
        m_message = "done: connected to the bootloader at " + m_bootloaderPath;
        return EXIT_OK;
    }
    std::string done;
    for (const std::string& name : m_recorder.Done()) {
        done += (done.empty() ? "" : ", ") + name;
    }
    bool programmed = false;
    for (const OperationRecord& operation : m_record.operations) {
        programmed = programmed || operation.name == "program";
    }
    // "success" is kept for a device that holds the image; a run that wrote or erased without a
    // verify did what was asked, and says only that.
    if (m_verifiedCrc) {
        m_message = "success: " + done +
                    "; the device holds the image: its region's CRC equals the image's, " +
                    Hex16(*m_verifiedCrc) +
                    ", and every 1 KiB window of the application flash matches";
    } else {
        m_message = "done: " + done;
        if (programmed) {
            // "program" alone would read as a flashed device; nothing has checked it.
            m_message += " (programmed, not verified)";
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

bool CFlashSession::Stalled() const {
    const auto now = std::chrono::steady_clock::now();
    const auto span =
        m_recorder.IsOpen() ? RequestSpan(m_recorder.OpenCommand(), m_recorder.OpenChained()) : 0ms;
    return now - m_recorder.LastActivity() > span + STALL_GRACE;
}

void CFlashSession::Idle() {
    m_recorder.Idle(m_loop.View());
}

// --- the core's observer ---

void CFlashSession::OnLogLine(const std::string& text) {
    m_recorder.WriteLogLine(text);
}

void CFlashSession::RecordDeviceStrings(const std::string& path) {
    const auto nonEmpty = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    for (const hid::HidInterfaceInfo& info : m_loop.Core().Engine().LastSeen()) {
        if (info.path == path) {
            m_record.device.productString = nonEmpty(info.product);
            m_record.device.serialString = nonEmpty(info.serialNumber);
        }
    }
}

void CFlashSession::OnSupervisorEvent(ui::SupervisorEvent event, const std::string& path) {
    // The device's place: its path, and the USB port that stays the same across the hand-over.
    const nlohmann::ordered_json place = {
        {"path", EventTextOrNull(path)},
        {"port", EventTextOrNull(m_loop.Core().Engine().LastMatchedPort())}};
    const auto with = [&](const nlohmann::ordered_json& fields) {
        nlohmann::ordered_json all = place;
        all.update(fields);
        return all;
    };
    // A device refused once (held by another loader for a moment) and opened since is no longer
    // the reason this run may fail: what it did after the open is.
    if ((event == ui::SupervisorEvent::APP_MODE_FOUND ||
         event == ui::SupervisorEvent::BOOTLOADER_FOUND) &&
        m_unopenable && m_unopenable->path == path) {
        m_unopenable.reset();
    }
    switch (event) {
        case ui::SupervisorEvent::APP_MODE_FOUND:
            m_appModePath = path;
            m_recorder.Emit("device-found", with({{"mode", "application"}}));
            m_recorder.Emit("hand-over", place);
            break;
        case ui::SupervisorEvent::BOOTLOADER_FOUND:
            m_bootloaderPath = path;
            m_recorder.RecordDevicePath(path);
            RecordDeviceStrings(path);
            m_recorder.Emit("device-found", with({{"mode", "bootloader"}}));
            break;
        case ui::SupervisorEvent::CONNECTED: {
            m_connected = true;
            m_recorder.Connected();
            m_recorder.RecordDevicePath(path);
            const DeviceRecord& device = m_record.device;
            nlohmann::ordered_json serial = nullptr;
            if (device.serialWord1 && device.serialWord2) {
                serial = {*device.serialWord1, *device.serialWord2};
            }
            m_recorder.Emit("connected",
                            with({{"serial", serial},
                                  {"bootloader_version",
                                   EventTextOrNull(device.bootloaderVersion.value_or(""))}}));
            break;
        }
        case ui::SupervisorEvent::DISCONNECTED:
            m_recorder.Emit("disconnected", place);
            break;  // the core closes the window too; the steps look at that
    }
}

void CFlashSession::OnOperationStarted(std::uint8_t command, bool chained) {
    if (m_connected && IsUserOperation(command)) {
        m_recorder.OpenOperation(command, chained);
        if (m_trace) {
            m_trace->TakeDrops();  // what was dropped before belongs to no operation of ours
        }
    }
}

void CFlashSession::OnOperationEnded(const ui::OperationEnd& end) {
    if (end.command == CMD_VERSION && end.outcome == Outcome::REPLIED && !m_version) {
        m_version = end;
        m_recorder.RecordVersion(end);
    }
    if (!m_connected || !IsUserOperation(end.command)) {
        return;
    }
    m_ends.push_back(end);
    if (end.command == CMD_VERIFY && end.outcome == Outcome::REPLIED && end.verified) {
        m_verifiedCrc = end.imageCrc;
    }
    const DroppedReplies drops = m_trace ? m_trace->TakeDrops() : DroppedReplies{};
    m_endCauses.push_back(end.outcome == Outcome::NO_RESPONSE ? DroppedRepliesText(drops) : "");
    std::optional<std::string> cause;
    if (end.outcome == Outcome::NO_RESPONSE) {
        if (drops.badCrc > 0) {
            cause = "bad-crc";
        } else if (drops.otherCommand > 0) {
            cause = "other-command";
        }
    }
    m_recorder.RecordEnd(end, std::move(cause));
}

void CFlashSession::OnImageLoad(ui::LoadResult result) {
    m_load = result;
}

void CFlashSession::OnDeviceNotOpenable(const std::string& path, const std::string& reason,
                                        bool inUse) {
    if (!m_unopenable) {
        m_unopenable = Unopenable{path, reason, inUse};
    }
}

}  // namespace brenvo::flash
