// What brenvo-loader's options for tests and automation do to the running window: save a picture
// of it once connected, say when it is first drawn, and the scripted run that the end-to-end test
// uses (load the image, Erase-Program-Verify through the window's buttons, then unplug the
// simulated device). None of it changes what the window does: it watches the core as an observer
// and clicks the window's own buttons with mouse events. brenvo-loader makes it only when one of
// those options is given, so a plain run of the window has none of it in its path.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "LoaderView.h"
#include "OperationObserver.h"
#include "SimDevice.h"

namespace brenvo::ui::qt {

class CLoaderDialog;

struct AutomationOptions {
    QString screenshotPath;  // empty: none
    bool reportShown = false;
    bool reportEvents = false;
    // The scripted run needs the simulated device, to unplug it.
    std::shared_ptr<sim::CSimDevice> scriptedDevice;
    // A picture of one stage for the documentation (with the simulated device): "searching" (no
    // device), "connected", "running" (an Erase-Program-Verify halfway), "verified" (after it),
    // "verify-failed" (Verify of the image against a blank device). The window closes after it.
    QString shootAt;
    std::shared_ptr<sim::CSimDevice> shootDevice;
};

class CAutomation final : public QObject, public IOperationObserver {
public:
    explicit CAutomation(AutomationOptions options) : m_options(std::move(options)) {}

    // Starts watching `dialog` (created with this object as its observer).
    void Attach(CLoaderDialog& dialog);
    // The scripted run verified the image and then saw the device go; true when there is none.
    bool Succeeded() const;

    void OnSupervisorEvent(SupervisorEvent event, const std::string& path) override;
    void OnImageLoad(LoadResult result) override;
    void OnOperationStarted(std::uint8_t command, bool chained) override;
    void OnOperationEnded(const OperationEnd& end) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Scripted() const { return m_options.scriptedDevice != nullptr; }
    bool Shooting(const char* stage) const { return m_options.shootAt == QLatin1String(stage); }
    // Takes the stage's picture once the window has drawn it, then closes the window.
    void ShootAndClose();
    // A click as the operator makes it: press and release over the button's middle.
    void Click(Button button);
    void SaveScreenshot();
    void Report(const QString& line) const;
    // Each control's rectangle in device pixels, and whether its text fits in it.
    void ReportLayout() const;
    // Ends the scripted run by pulling the simulated device's plug.
    void Unplug();

    AutomationOptions m_options;
    CLoaderDialog* m_dialog = nullptr;
    bool m_shownReported = false;
    bool m_verified = false;
    bool m_disconnected = false;
    bool m_timedOut = false;
    bool m_shot = false;
    bool m_programming = false;
};

}  // namespace brenvo::ui::qt
