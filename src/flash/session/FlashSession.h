// One run of brenvo-flash against a device: it waits for the core to connect, then clicks the
// buttons its operations stand for, one at a time and only while enabled, and follows each
// operation to its end through the core's observer, and decides the exit code and the result's
// text. What the run writes down on the way (the log lines, the progress line, the traced reports
// and the end-of-run record) is the recorder's. It holds no behaviour of the loader's own:
// searching, the hand-over, the chain and every log line are the core's.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "FlashLoop.h"
#include "FlashOptions.h"
#include "FlashReport.h"
#include "ImageInput.h"
#include "ProgressLine.h"
#include "ReportTrace.h"
#include "RunRecorder.h"

namespace brenvo::flash {

class CFlashSession final : public ui::IOperationObserver {
public:
    // `image` (may be null when none is used), `record` and what `output` points to must outlive
    // the session. The platform is the one the core opens the device on.
    CFlashSession(const FlashOptions& options, const PreparedImage* image,
                  std::shared_ptr<hid::IHidPlatform> platform, SessionOutput output,
                  std::shared_ptr<CTraceLog> trace, const std::atomic<bool>* interrupted,
                  RunRecord& record);

    // The core's log lines go to `runLog` too (may be null; it must outlive the session). Before
    // Run.
    void SetRunLog(ui::CRunLog* runLog) { m_loop.Core().SetRunLog(runLog); }
    // Runs everything; returns the exit code and leaves the result's text in Message().
    int Run();
    const std::string& Message() const { return m_message; }
    // --info's result: the serial number and bootloader version lines.
    std::vector<std::string> InfoLines() const;
    // The buttons the core has enabled now, by caption, and whether it closed its window.
    std::vector<std::string> EnabledButtons() const;
    bool WindowClosed() const { return m_loop.View().Closed(); }
    // The USB port of the device the core last opened; empty when none or not known.
    const std::string& DevicePort() { return m_loop.Core().Engine().LastMatchedPort(); }

    void OnLogLine(const std::string& text) override;
    void OnSupervisorEvent(ui::SupervisorEvent event, const std::string& path) override;
    void OnOperationStarted(std::uint8_t command, bool chained) override;
    void OnOperationEnded(const ui::OperationEnd& end) override;
    void OnImageLoad(ui::LoadResult result) override;
    void OnDeviceNotOpenable(const std::string& path, const std::string& reason,
                             bool inUse) override;

private:
    enum class Step { LOAD, CHAIN, ERASE, PROGRAM, VERIFY, RUN };
    using SteadyTime = std::chrono::steady_clock::time_point;

    std::vector<Step> Steps() const;
    // The strings the system lists for the bootloader at `path`, into the run's record.
    void RecordDeviceStrings(const std::string& path);
    int Connect();
    int NoConnection();
    int RunStep(Step step);
    int RunApplication();
    // --skip-unchanged: clicks Verify before the chain; whether the core's verdict is that the
    // device already holds the image as the chain would leave it (`unchanged`): the region and
    // every window of the application flash. A verify that could not be done fails the run as it
    // would alone.
    int CheckUnchanged(bool& unchanged);
    int Fail(int code, std::string message);
    int Succeed();

    // Runs the loop until `until` holds, the window closed, the run was interrupted, or `limit`
    // passed; whether `until` holds.
    bool WaitFor(const std::function<bool()>& until, std::chrono::steady_clock::duration limit);
    void Idle();
    bool Interrupted() const;
    bool Stalled() const;

    const FlashOptions& m_options;
    const PreparedImage* m_image;
    std::shared_ptr<hid::IHidPlatform> m_platform;
    const std::atomic<bool>* m_interrupted;
    RunRecord& m_record;
    // Set as the engine's trace sink: it outlives the loop, and with it the engine's worker.
    std::shared_ptr<CTraceLog> m_trace;
    CRunRecorder m_recorder;
    CLoadedChooser m_chooser;
    CFlashLoop m_loop;

    std::string m_message;
    bool m_connected = false;
    std::string m_appModePath;
    std::string m_bootloaderPath;
    struct Unopenable {
        std::string path;
        std::string reason;
        bool inUse = false;
    };
    std::optional<Unopenable> m_unopenable;
    std::optional<ui::OperationEnd> m_version;
    std::optional<ui::LoadResult> m_load;
    std::vector<ui::OperationEnd> m_ends;  // of the step under way
    std::vector<std::string> m_endCauses;  // for each of m_ends: what the device answered instead
    std::optional<std::uint16_t> m_verifiedCrc;  // the CRC a verify the core passed compared
    bool m_checkingUnchanged = false;  // a mismatch of this verify is an answer, not a failure
    bool m_differs = false;
};

}  // namespace brenvo::flash
