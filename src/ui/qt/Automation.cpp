#include "Automation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "LoaderDialog.h"
#include "Protocol.h"

namespace brenvo::ui::qt {
namespace {

// The scripted run gives up after this long, so that a test never waits forever on a window.
constexpr std::chrono::seconds SCRIPT_LIMIT{50};
// Time for the window to draw what the core has just shown before its picture is taken.
constexpr std::chrono::milliseconds SETTLE{200};

}  // namespace

void CAutomation::Attach(CLoaderDialog& dialog) {
    m_dialog = &dialog;
    if (m_options.reportShown) {
        dialog.installEventFilter(this);
    }
    if (Scripted()) {
        QTimer::singleShot(SCRIPT_LIMIT, this, [this] {
            std::fprintf(stderr, "brenvo-loader: the scripted run did not finish in time\n");
            m_timedOut = true;
            m_dialog->CloseWindow();
        });
    }
}

bool CAutomation::Succeeded() const {
    return !Scripted() || (m_verified && m_disconnected && !m_timedOut);
}

bool CAutomation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dialog && event->type() == QEvent::Paint && !m_shownReported) {
        m_shownReported = true;
        std::printf("shown\n");
        std::fflush(stdout);
        m_dialog->removeEventFilter(this);
    }
    return false;
}

void CAutomation::OnSupervisorEvent(SupervisorEvent event, const std::string&) {
    if (m_dialog == nullptr) {
        return;
    }
    if (event == SupervisorEvent::CONNECTED) {
        // Called from inside the core: act once it has returned to the event loop.
        QTimer::singleShot(SETTLE, this, [this] {
            if (!m_options.screenshotPath.isEmpty()) {
                SaveScreenshot();
            }
            if (Scripted()) {
                Click(Button::LOAD_FILE);
            }
        });
    } else if (event == SupervisorEvent::DISCONNECTED) {
        m_disconnected = true;
    }
}

void CAutomation::OnImageLoad(LoadResult result) {
    if (!Scripted()) {
        return;
    }
    if (result == LoadResult::LOADED) {
        QTimer::singleShot(0, this, [this] { Click(Button::ERASE_PROGRAM_VERIFY); });
    } else {
        std::fprintf(stderr, "brenvo-loader: the scripted run could not load the image\n");
        QTimer::singleShot(0, this, [this] { Unplug(); });
    }
}

void CAutomation::OnOperationEnded(const OperationEnd& end) {
    if (!Scripted() || !end.chained || !end.chainEnded) {
        return;
    }
    // The core's verdict, as its log gives it.
    m_verified = end.command == CMD_VERIFY && end.verified;
    QTimer::singleShot(0, this, [this] { Unplug(); });
}

void CAutomation::Click(Button button) {
    QPushButton* target = m_dialog->ButtonWidget(button);
    const QPointF local = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void CAutomation::SaveScreenshot() {
    // What the display server shows of the window; where it cannot give that (the offscreen
    // platform), the window drawn by itself.
    QPixmap picture;
    if (QScreen* screen = m_dialog->screen()) {
        picture = screen->grabWindow(m_dialog->winId());
    }
    if (picture.isNull()) {
        picture = m_dialog->grab();
    }
    if (!picture.save(m_options.screenshotPath, "PNG")) {
        std::fprintf(stderr, "brenvo-loader: cannot save the screenshot to %s\n",
                     qPrintable(m_options.screenshotPath));
    }
}

void CAutomation::Unplug() {
    m_options.scriptedDevice->Unplug();
}

}  // namespace brenvo::ui::qt
