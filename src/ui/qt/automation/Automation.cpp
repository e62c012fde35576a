/*
 * Works the loader's window without an operator, for a scripted run or a picture of one chosen
 * stage, and reports progress on stdout. Attach arms the timers and hooks; from then on the
 * observer callbacks move the run along: a connection leads to a click on Load File, a loaded
 * image to a click on an operation's button, and the operation's end to a picture or to unplugging
 * the scripted device. Succeeded judges the run by the flags these callbacks leave behind.
 */
#include "Automation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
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

// The dialog is stored first because the hooks and timers set up below reach it through m_dialog.
// The timers have this object as their context, so they lapse if it is destroyed before the dialog
// closes.
void CAutomation::Attach(CLoaderDialog& dialog) {
    m_dialog = &dialog;
    if (m_options.reportShown) {
        dialog.installEventFilter(this);
    }
    if (m_options.reportEvents) {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            Report(QStringLiteral("focus ") + (now != nullptr ? now->objectName() : QString()));
        });
    }
    if (!m_options.shootAt.isEmpty()) {
        QTimer::singleShot(SCRIPT_LIMIT, this, [this] {
            std::fprintf(stderr, "brenvo-loader: the stage for the picture did not come in time\n");
            m_dialog->CloseWindow();
        });
        if (Shooting("searching")) {
            // The device is away from the start: a while of searching, then the picture.
            m_options.shootDevice->Unplug();
            QTimer::singleShot(std::chrono::milliseconds(2500), this, [this] { ShootAndClose(); });
        }
        if (Shooting("running")) {
            // Halfway through the programming, by the window's own bar.
            auto* poll = new QTimer(this);
            // Polled every 20 ms. m_programming keeps the bar of another operation from matching,
            // and a maximum above 100 rules out the dialog's initial range of 0 to 100. With a
            // maximum of 512, position 255 gives 510 and waits, while 256 gives 512 and takes the
            // picture.
            connect(poll, &QTimer::timeout, this, [this, poll] {
                auto* bar = m_dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
                if (m_programming && bar != nullptr && bar->maximum() > 100 &&
                    bar->value() * 2 >= bar->maximum()) {
                    poll->stop();
                    m_shot = true;
                    SaveScreenshot();
                    m_dialog->CloseWindow();
                }
            });
            poll->start(20);
        }
    }
    if (Scripted()) {
        QTimer::singleShot(SCRIPT_LIMIT, this, [this] {
            std::fprintf(stderr, "brenvo-loader: the scripted run did not finish in time\n");
            m_timedOut = true;
            m_dialog->CloseWindow();
        });
    }
}

// A picture run is judged only by whether its stage came. A scripted run needs the verified chain,
// the disconnection after it and no timeout; with neither mode asked for, the answer is true.
bool CAutomation::Succeeded() const {
    if (!m_options.shootAt.isEmpty()) {
        return m_shot;
    }
    return !Scripted() || (m_verified && m_disconnected && !m_timedOut);
}

// May be asked for more than once, for instance when the device connects again during the wait;
// m_shot lets only the first timer to fire take the picture and close.
void CAutomation::ShootAndClose() {
    QTimer::singleShot(SETTLE, this, [this] {
        if (m_shot) {
            return;
        }
        m_shot = true;
        SaveScreenshot();
        m_dialog->CloseWindow();
    });
}

// The first paint stands for the window being shown. The filter then removes itself, and it
// returns false so that the dialog still receives the event.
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
    // The dialog takes its observer when it is built, so an event may come before Attach has been
    // called.
    if (m_dialog == nullptr) {
        return;
    }
    if (event == SupervisorEvent::CONNECTED) {
        Report(QStringLiteral("connected"));
        ReportLayout();
        // Called from inside the core: act once it has returned to the event loop.
        QTimer::singleShot(SETTLE, this, [this] {
            if (m_options.shootAt.isEmpty() && !m_options.screenshotPath.isEmpty()) {
                SaveScreenshot();
            }
            // Stages after the connection need an image first, so Load File is clicked and
            // OnImageLoad carries on from there.
            if (Shooting("connected")) {
                ShootAndClose();
            } else if (Scripted() || !m_options.shootAt.isEmpty()) {
                Click(Button::LOAD_FILE);
            }
        });
    } else if (event == SupervisorEvent::DISCONNECTED) {
        m_disconnected = true;
    }
}

void CAutomation::Report(const QString& line) const {
    if (m_options.reportEvents) {
        std::printf("%s\n", qPrintable(line));
        // Flushed line by line, since stdout to a pipe is buffered and a waiting reader would
        // otherwise see nothing until later.
        std::fflush(stdout);
    }
}

void CAutomation::ReportLayout() const {
    if (!m_options.reportEvents) {
        return;
    }
    // Reported in device pixels: at a ratio of 1.5, a width of 101 becomes 151.5 and is printed as
    // 152.
    const qreal ratio = m_dialog->devicePixelRatioF();
    const auto device = [ratio](const QRect& rect) {
        return QStringLiteral("%1 %2 %3 %4")
            .arg(qRound(rect.x() * ratio))
            .arg(qRound(rect.y() * ratio))
            .arg(qRound(rect.width() * ratio))
            .arg(qRound(rect.height() * ratio));
    };
    Report(QStringLiteral("layout window ") + device(QRect(QPoint(0, 0), m_dialog->size())) +
           QStringLiteral(" fits"));
    for (QWidget* control :
         m_dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!control->isVisible() || control->objectName().isEmpty()) {
            continue;
        }
        // Inside the window, and a button's caption within the button with its frame around.
        bool fits = m_dialog->rect().contains(control->geometry());
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            const QFontMetrics metrics(button->font());
            // A caption 70 pixels wide needs a button at least 76 wide.
            fits = fits && metrics.horizontalAdvance(button->text()) + 6 <= button->width() &&
                   metrics.height() <= button->height();
        }
        Report(QStringLiteral("layout ") + control->objectName() + QLatin1Char(' ') +
               device(control->geometry()) +
               (fits ? QStringLiteral(" fits") : QStringLiteral(" clipped")));
    }
}

// The clicks wait for a zero timer, so the core finishes reporting the load before the next
// operation is started. When the load fails in a picture run nothing is clicked, and the time
// limit ends the run.
void CAutomation::OnImageLoad(LoadResult result) {
    Report(result == LoadResult::LOADED ? QStringLiteral("loaded") : QStringLiteral("not loaded"));
    if (result == LoadResult::LOADED && (Shooting("running") || Shooting("verified"))) {
        QTimer::singleShot(0, this, [this] { Click(Button::ERASE_PROGRAM_VERIFY); });
    } else if (result == LoadResult::LOADED && Shooting("verify-failed")) {
        QTimer::singleShot(0, this, [this] { Click(Button::VERIFY); });
    }
    if (!Scripted()) {
        return;
    }
    if (result == LoadResult::LOADED) {
        QTimer::singleShot(0, this, [this] { Click(Button::ERASE_PROGRAM_VERIFY); });
    } else {
        std::fprintf(stderr, "brenvo-loader: the scripted run could not load the image\n");
        // m_verified is still false here, so the run ends as failed once the device has gone.
        QTimer::singleShot(0, this, [this] { Unplug(); });
    }
}

void CAutomation::OnOperationStarted(std::uint8_t command, bool) {
    m_programming = command == CMD_PROGRAM;
}

void CAutomation::OnOperationEnded(const OperationEnd& end) {
    Report(QStringLiteral("ended %1").arg(end.command));
    if (end.command == CMD_VERIFY && end.outcome == Outcome::REPLIED) {
        Report(end.verified ? QStringLiteral("verified") : QStringLiteral("not verified"));
    }
    if ((Shooting("verified") || Shooting("verify-failed")) && end.command == CMD_VERIFY) {
        ShootAndClose();
    }
    // Ends inside the chain are passed over; only its last one settles the result. A chain that
    // stops early, say at programming, ends with another command than CMD_VERIFY and so counts as
    // not verified, but the device is unplugged all the same.
    if (!Scripted() || !end.chained || !end.chainEnded) {
        return;
    }
    // The core's verdict, as its log gives it.
    m_verified = end.command == CMD_VERIFY && end.verified;
    QTimer::singleShot(0, this, [this] { Unplug(); });
}

// Sends a press and a release at the button's centre, so the click passes through the button's own
// handling and a disabled button ignores it. sendEvent is synchronous: whatever the click sets off
// directly has run by the time this returns.
void CAutomation::Click(Button button) {
    QPushButton* target = m_dialog->ButtonWidget(button);
    const QPointF local = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A release carries the buttons still held after it, hence NoButton here where the press has
    // LeftButton.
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

// The last step of a scripted run: the disconnection it causes sets m_disconnected, which
// Succeeded requires.
void CAutomation::Unplug() {
    m_options.scriptedDevice->Unplug();
}

}  // namespace brenvo::ui::qt
