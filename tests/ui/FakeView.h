// A window that only remembers what the core told it, and the clock and rig the core tests share.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "ImageBytes.h"
#include "LoaderView.h"
#include "NoticeQueue.h"
#include "OperationObserver.h"
#include "QuorlanDlg.h"

namespace brenvo::ui::test {

class FakeView final : public ILoaderView {
public:
    void EnableButton(Button button, bool enabled) override {
        enabledStates[Index(button)] = enabled;
    }
    bool IsButtonEnabled(Button button) const override { return enabledStates[Index(button)]; }
    void ShowButton(Button button, bool visible) override {
        visibleStates[Index(button)] = visible;
    }
    void SetLogText(const std::string& text) override { logText = text; }
    std::string GetLogText() const override { return logText; }
    void SetLogCaret(std::size_t position) override { caret = std::min(position, logText.size()); }
    void SetProgressRange(int minimum, int maximum) override {
        progressMin = minimum;
        progressMax = maximum;
    }
    void SetProgressPos(int position) override { progressPos = position; }
    void SetProgressStep(int step) override { progressStep = step; }
    void StepProgress() override {
        progressPos = StepWithWrap(progressPos, progressStep, progressMin, progressMax);
    }
    void StartTimer(unsigned id, std::chrono::milliseconds period) override {
        timers.emplace_back(id, period);
    }
    void AddMenuItem(unsigned id, const std::string& text) override { menu.emplace_back(id, text); }
    void ShowAbout() override { ++aboutShown; }
    void CloseWindow() override { closed = true; }
    IFileChooser& FileChooser() override { return chooser; }

    // The enabled buttons, by caption, in the fixed order.
    std::vector<std::string> Enabled() const {
        std::vector<std::string> names;
        for (Button button : ALL_BUTTONS) {
            if (IsButtonEnabled(button)) {
                names.push_back(ButtonCaption(button));
            }
        }
        return names;
    }
    // The log's lines, without their CR LF.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = logText.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            lines.push_back(logText.substr(start, end - start));
        }
        return lines;
    }

    std::array<bool, 7> enabledStates{};
    std::array<bool, 7> visibleStates{true, true, true, true, true, true, true};
    std::string logText;
    std::size_t caret = 0;
    int progressMin = 0, progressMax = 100, progressPos = 0, progressStep = 10;
    std::vector<std::pair<unsigned, std::chrono::milliseconds>> timers;
    std::vector<std::pair<unsigned, std::string>> menu;
    int aboutShown = 0;
    bool closed = false;
    brenvo::test::CTestChooser chooser = brenvo::test::CTestChooser::Cancel();

private:
    static std::size_t Index(Button button) { return static_cast<std::size_t>(button); }
};

// Records what the core tells its observer.
class RecordingObserver final : public IOperationObserver {
public:
    void OnOperationStarted(std::uint8_t command, bool) override { started.push_back(command); }
    void OnOperationEnded(const OperationEnd& end) override { ended.push_back(end); }
    void OnImageLoad(LoadResult result) override { loads.push_back(result); }
    void OnDeviceNotOpenable(const std::string& path, const std::string& reason, bool) override {
        unopenable.emplace_back(path, reason);
    }
    void OnSupervisorEvent(SupervisorEvent event, const std::string&) override {
        events.push_back(event);
    }
    // Every line written, also those a later emptying of the log took away.
    void OnLogLine(const std::string& text) override { log.push_back(text); }
    std::vector<std::string> log;
    std::vector<std::uint8_t> started;
    std::vector<OperationEnd> ended;
    std::vector<LoadResult> loads;
    std::vector<std::pair<std::string, std::string>> unopenable;
    std::vector<SupervisorEvent> events;
};

// The engine's deadlines run on the hand-moved clock. The core's long waits (the pause after
// CMD_ENTER_BOOT, the grace StopWorker gives the worker) also let a little real time pass: the
// worker's reads wait up to 100 ms of real time, and in those waits the program relies on the
// worker finishing a pass (sending the armed request, ending on its own).
class GraceClock final : public IClock {
public:
    std::uint32_t TickCount() override { return m_clock.TickCount(); }
    void Sleep(std::chrono::milliseconds duration) override {
        if (duration >= std::chrono::milliseconds(500)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        m_clock.Sleep(duration);
    }
    void Advance(std::uint32_t ms) { m_clock.Advance(ms); }
    std::uint32_t Slept() const { return m_clock.Slept(); }

private:
    brenvo::test::FakeClock m_clock{1000};
};

// A core over a platform, with the fake view, the queue as its poster, and the observer.
struct Rig {
    explicit Rig(std::shared_ptr<hid::IHidPlatform> platform)
        : core(std::move(platform), view, queue, clock, &observer) {}
    ~Rig() { queue.Clear(); }

    void Tick() { core.OnTimer(SUPERVISOR_TIMER); }
    // Hands queued notices to the core until `done` holds, waiting for the worker in real time
    // (at most `limit`), and moving the hand-moved clock on by `advanceMs` at each wait so that
    // tries time out.
    template <class Done>
    bool PumpUntil(Done done, std::uint32_t advanceMs = 0,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            queue.Wait(std::chrono::milliseconds(20));
            queue.Dispatch(core);
            clock.Advance(advanceMs);
        }
        return true;
    }
    // Ticks until connected (application mode first when the device starts there), a tick every
    // 400 ms of real time at most, as long as it takes within a bound that only a device that
    // never connects reaches: on a busy machine the hand-over's real-time waits stretch.
    bool Connect(std::chrono::seconds limit = std::chrono::seconds(60)) {
        core.OnInitDialog();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!core.IsConnected() && std::chrono::steady_clock::now() < deadline) {
            Tick();
            PumpUntil([&] { return core.IsConnected(); }, 0, std::chrono::milliseconds(400));
        }
        return core.IsConnected();
    }

    FakeView view;
    CNoticeQueue queue;
    GraceClock clock;
    RecordingObserver observer;
    CQuorlanDlg core;
};

}  // namespace brenvo::ui::test
