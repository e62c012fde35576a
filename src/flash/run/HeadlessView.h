// The loader window without a window: the seven buttons as plain enabled states, the log pane's
// text, the progress bar's range and position, and the timers and close request the core asked
// for, all kept for the command line to read. It shows nothing; the command line decides what of
// it reaches the terminal. User-interface thread only, like every view.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>

#include "LoaderView.h"

namespace brenvo::flash {

class CHeadlessView final : public ui::ILoaderView {
public:
    explicit CHeadlessView(IFileChooser& chooser) : m_chooser(chooser) {}

    void EnableButton(ui::Button button, bool enabled) override {
        m_enabled[Index(button)] = enabled;
    }
    bool IsButtonEnabled(ui::Button button) const override { return m_enabled[Index(button)]; }
    void ShowButton(ui::Button button, bool visible) override {
        m_visible[Index(button)] = visible;
    }

    void SetLogText(const std::string& text) override { m_logText = text; }
    std::string GetLogText() const override { return m_logText; }
    void SetLogCaret(std::size_t position) override {
        m_caret = std::min(position, m_logText.size());
    }

    void SetProgressRange(int minimum, int maximum) override {
        m_progressMin = minimum;
        m_progressMax = maximum;
    }
    void SetProgressPos(int position) override { m_progressPos = position; }
    void SetProgressStep(int step) override { m_progressStep = step; }
    void StepProgress() override {
        m_progressPos =
            ui::StepWithWrap(m_progressPos, m_progressStep, m_progressMin, m_progressMax);
    }

    void StartTimer(unsigned id, std::chrono::milliseconds period) override {
        m_timers[id] = period;
    }
    // A command line has no menu and no About box: the item is noted and never chosen.
    void AddMenuItem(unsigned id, const std::string& text) override { m_menu[id] = text; }
    void ShowAbout() override {}
    void CloseWindow() override { m_closed = true; }
    IFileChooser& FileChooser() override { return m_chooser; }

    // The period of timer `id`, when the core started it.
    std::optional<std::chrono::milliseconds> TimerPeriod(unsigned id) const {
        const auto found = m_timers.find(id);
        return found == m_timers.end() ? std::nullopt : std::optional(found->second);
    }
    bool Closed() const { return m_closed; }
    int ProgressMin() const { return m_progressMin; }
    int ProgressMax() const { return m_progressMax; }
    int ProgressPos() const { return m_progressPos; }
    std::size_t Caret() const { return m_caret; }
    bool IsButtonVisible(ui::Button button) const { return m_visible[Index(button)]; }

private:
    static std::size_t Index(ui::Button button) { return static_cast<std::size_t>(button); }

    IFileChooser& m_chooser;
    std::array<bool, 7> m_enabled{};
    std::array<bool, 7> m_visible{true, true, true, true, true, true, true};
    std::string m_logText;
    std::size_t m_caret = 0;
    int m_progressMin = 0;
    int m_progressMax = 100;
    int m_progressPos = 0;
    int m_progressStep = 10;
    std::map<unsigned, std::chrono::milliseconds> m_timers;
    std::map<unsigned, std::string> m_menu;
    bool m_closed = false;
};

}  // namespace brenvo::flash
