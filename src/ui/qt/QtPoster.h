// The poster of the Qt window: what the engine's worker and the HID platform's removal thread
// report travels to the user-interface thread as posted events to the dialog, so it is handled
// there in the order it was posted, between clicks and ticks.
//
// Qt drops the events posted to an object when the object is deleted, so a notice that arrives
// after the window has gone is never handled: the dialog destroys the core (which stops the worker
// and ends the removal notices) before its own QObject goes.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <string>

#include "UiPoster.h"

namespace brenvo::ui {
class CQuorlanDlg;
}

namespace brenvo::ui::qt {

class CNoticeEvent final : public QEvent {
public:
    // The event type, registered with Qt once per process.
    static QEvent::Type Type();

    static CNoticeEvent* Notice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    static CNoticeEvent* DeviceChange(unsigned eventCode, std::string path);

    // Hands the notice to the core, as the window's message loop would.
    void DeliverTo(CQuorlanDlg& core) const;

private:
    CNoticeEvent() : QEvent(Type()) {}

    bool m_deviceChange = false;
    unsigned m_message = 0;  // or the device-change event code
    std::uintptr_t m_wParam = 0;
    std::intptr_t m_lParam = 0;
    std::string m_path;
};

class CQtPoster final : public IUiPoster {
public:
    // `receiver` handles CNoticeEvent on its thread and outlives every caller of this poster.
    explicit CQtPoster(QObject& receiver) : m_receiver(receiver) {}

    // Any thread: QCoreApplication::postEvent queues without waiting for the receiver's thread.
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void PostDeviceChange(unsigned eventCode, std::string path) override;

private:
    QObject& m_receiver;
};

}  // namespace brenvo::ui::qt
