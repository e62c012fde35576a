/*
 * Turns a notice from whichever thread posts it into an event queued for the receiver, and back
 * into a call on the core when that event is delivered. One event class carries both kinds of
 * notice; the factory that built it sets the flag by which delivery picks the core's method.
 */
#include "QtPoster.h"

#include <QCoreApplication>

#include "QuorlanDlg.h"

namespace brenvo::ui::qt {

// The static's initialisation is thread-safe, so two threads posting their first notices at once
// still share one number; registerEventType gives a new one on each call.
QEvent::Type CNoticeEvent::Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CNoticeEvent* CNoticeEvent::Notice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    auto* event = new CNoticeEvent();
    event->m_message = message;
    event->m_wParam = wParam;
    event->m_lParam = lParam;
    return event;
}

CNoticeEvent* CNoticeEvent::DeviceChange(unsigned eventCode, std::string path) {
    auto* event = new CNoticeEvent();
    event->m_deviceChange = true;
    event->m_message = eventCode;
    event->m_path = std::move(path);
    return event;
}

void CNoticeEvent::DeliverTo(CQuorlanDlg& core) const {
    if (m_deviceChange) {
        // Built on the stack: the pointer handed to the core is good only until OnDeviceChange
        // returns.
        const DeviceChangeNotice notice{DEVICE_TYPE_INTERFACE, m_path};
        core.OnDeviceChange(m_message, &notice);
    } else {
        core.HandleNotice(m_message, m_wParam, m_lParam);
    }
}

void CQtPoster::PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Qt takes the event over and deletes it once handled (or dropped with its receiver).
    QCoreApplication::postEvent(&m_receiver, CNoticeEvent::Notice(message, wParam, lParam));
}

void CQtPoster::PostDeviceChange(unsigned eventCode, std::string path) {
    QCoreApplication::postEvent(&m_receiver,
                                CNoticeEvent::DeviceChange(eventCode, std::move(path)));
}

}  // namespace brenvo::ui::qt
