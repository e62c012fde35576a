// One run of brenvo-flash against a device: it waits for the core to connect, then clicks the
// buttons its operations stand for, one at a time and only while enabled, and follows each
// operation to its end through the core's observer. It writes the core's log lines as they come,
// the progress line, and (with --trace) the reports; it decides the exit code and fills the
// end-of-run record. It holds no behaviour of the loader's own: searching, the hand-over, the
// chain and every log line are the core's.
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

namespace brenvo::flash {

struct SessionOutput {
    std::ostream* log = nullptr;           // the core's log lines; null: not written
    CProgressDisplay* progress = nullptr;  // null: no progress line
    std::ostream* trace = nullptr;         // with a trace log: the reports
};

class CFlashSession final : public ui::IOperationObserver {
public:
    // `image` (may be null when none is used), `record` and what `output` points to must outlive
    // the session. The platform is the one the core opens the device on.
    CFlashSession(const FlashOptions& options, const PreparedImage* image,
                  std::shared_ptr<hid::IHidPlatform> platform, SessionOutput output,
                  std::shared_ptr<CTraceLog> trace, const std::atomic<bool>* interrupted,
                  RunRecord& record);

    // Runs everything; returns the exit code and leaves the result's text in Message().
    int Run();
    const std::string& Message() const { return m_message; }
    // --info's result: the serial number and bootloader version lines.
    std::vector<std::string> InfoLines() const;
    // The buttons the core has enabled now, by caption, and whether it closed its window.
    std::vector<std::string> EnabledButtons() const;
    bool WindowClosed() const { return m_loop.View().Closed(); }

    void OnLogLine(const std::string& text) override;
    void OnSupervisorEvent(ui::SupervisorEvent event, const std::string& path) override;
    void OnOperationStarted(std::uint8_t command, bool chained) override;
    void OnOperationEnded(const ui::OperationEnd& end) override;
    void OnImageLoad(ui::LoadResult result) override;
    void OnDeviceNotOpenable(const std::string& path, const std::string& reason) override;

private:
    enum class Step { LOAD, CHAIN, ERASE, PROGRAM, VERIFY, RUN };
    using SteadyTime = std::chrono::steady_clock::time_point;

    std::vector<Step> Steps() const;
    int Connect();
    int NoConnection();
    int RunStep(Step step);
    int RunApplication();
    int Fail(int code, std::string message);
    int Succeed();

    // Runs the loop until `until` holds, the window closed, the run was interrupted, or `limit`
    // passed; whether `until` holds.
    bool WaitFor(const std::function<bool()>& until, std::chrono::steady_clock::duration limit);
    void Idle();
    void WriteTrace();
    bool Interrupted() const;
    bool Stalled() const;

    void OpenOperation(std::uint8_t command, bool chained);
    void CloseOperation(const std::string& result, std::uint64_t bytes);
    ProgressSample CurrentSample() const;
    std::uint64_t ProgrammedBytes() const;

    const FlashOptions& m_options;
    const PreparedImage* m_image;
    std::shared_ptr<hid::IHidPlatform> m_platform;
    SessionOutput m_output;
    std::shared_ptr<CTraceLog> m_trace;
    const std::atomic<bool>* m_interrupted;
    RunRecord& m_record;
    CLoadedChooser m_chooser;
    CFlashLoop m_loop;

    SteadyTime m_start;
    std::string m_message;
    bool m_connected = false;
    std::string m_appModePath;
    std::string m_bootloaderPath;
    std::optional<std::pair<std::string, std::string>> m_unopenable;
    std::optional<ui::OperationEnd> m_version;
    std::optional<ui::LoadResult> m_load;
    std::vector<ui::OperationEnd> m_ends;  // of the step under way
    std::vector<std::string> m_done;       // the operations that succeeded, for the result

    // The operation under way: its index in m_record.operations.
    std::optional<std::size_t> m_open;
    std::uint8_t m_openCommand = 0;
    bool m_openChained = false;
    SteadyTime m_openSince;
    SteadyTime m_lastActivity;
    int m_recordsRead = 0;
    SteadyTime m_recordsChanged;
};

}  // namespace brenvo::flash
