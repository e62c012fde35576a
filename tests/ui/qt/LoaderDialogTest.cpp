// The Qt window over the behaviour core, on the offscreen platform: clicks reach the core, notices
// from other threads arrive in order, the log pane keeps the core's text byte for byte, and the
// layout follows the dialog units of the font.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "FileDialogChooser.h"
#include "LoaderDialog.h"
#include "LogTexts.h"
#include "MemoryHidPlatform.h"
#include "RunLog.h"
#include "SimDevice.h"
#include "Version.h"

using namespace brenvo;
using namespace brenvo::ui;
using namespace brenvo::ui::qt;

namespace {

// What the core tells its observer, as one sequence.
class Recorder final : public IOperationObserver {
public:
    // The command goes in as a decimal number, so an end reported for 0x20 is kept as "end 32";
    // the ordering test builds its expected entries in the same form.
    void OnOperationEnded(const OperationEnd& end) override {
        events.push_back(QStringLiteral("end %1").arg(end.command));
    }
    // Supervisor events other than the disconnection are passed over, so a list cleared after
    // connecting holds operation ends and the disconnection alone, and their relative order can be
    // compared directly.
    void OnSupervisorEvent(SupervisorEvent event, const std::string&) override {
        if (event == SupervisorEvent::DISCONNECTED) {
            events.push_back(QStringLiteral("disconnected"));
        }
    }
    QStringList events;
};

// A window on the simulated device, which starts in its bootloader and answers at once.
struct Window {
    // The device has to exist before the dialog is built on it, and the options carry a pointer to
    // the observer. Both are therefore declared ahead of the dialog, since members are initialised
    // in declaration order and not in the order written here.
    explicit Window(std::vector<sim::SimFault> faults = {}, QString settings = {})
        : device(MakeDevice(std::move(faults))),
          dialog(device, Options(observer, std::move(settings))) {}

    static std::shared_ptr<sim::CSimDevice> MakeDevice(std::vector<sim::SimFault> faults) {
        sim::SimConfig config;
        config.startInBootloader = true;
        config.faults = std::move(faults);
        return sim::CSimDevice::Create(config);
    }
    // Static, so that a test which builds its own dialog, as the log file test does, can start
    // from the same options and then change them. The observer is kept as a bare pointer and has
    // to outlive the dialog that receives the options.
    static LoaderDialogOptions Options(Recorder& observer, QString settings) {
        LoaderDialogOptions options;
        options.settingsFile = settings.isEmpty() ? Settings() : settings;
        // With a fixed answer, a click on Load File returns the sample image without opening a
        // modal dialog that would block the test until somebody answered it.
        options.chooser = std::make_unique<CFixedChooser>(std::string(BRENVO_SAMPLE_IMAGE));
        options.observer = &observer;
        return options;
    }
    QPushButton* Button(const char* name) { return dialog.findChild<QPushButton*>(name); }
    // Shows the window and waits for the bootloader's answer (Load File comes on with it).
    bool ShowConnected() {
        dialog.show();
        // Both waits keep the event loop running, which the connection needs to make progress. The
        // second is skipped when the first fails, and either failure comes back as false. Calling
        // this on a window already shown is fine and simply waits for the connection.
        return QTest::qWaitForWindowExposed(&dialog) &&
               QTest::qWaitFor([&] { return Button("loadFileButton")->isEnabled(); }, 30000);
    }
    // Relies on each log line ending in CR LF: "a\r\nb\r\n" splits into "a", "b" and an empty
    // piece, and dropping that piece leaves "b". An empty log splits into one empty piece, so
    // nothing is left after the drop and an empty string is returned.
    QString LastLine() const {
        QStringList lines =
            QString::fromStdString(dialog.GetLogText()).split(QStringLiteral("\r\n"));
        lines.removeLast();  // after the last CR LF
        return lines.isEmpty() ? QString() : lines.last();
    }

    // A settings file of each window's own, so that nothing the operator keeps is touched and no
    // test sees another's recent images.
    static QString Settings() {
        // Static, so the folder lasts until the program ends and outlives each window that keeps
        // its settings there. The counter is raised before use, which makes the first file
        // window1.ini.
        static QTemporaryDir folder;
        static int count = 0;
        return folder.filePath(QStringLiteral("window%1.ini").arg(++count));
    }

    // Destruction runs in reverse order: the dialog goes first, while the device it talks to and
    // the observer it reports to still exist. Moving the dialog above either of them would leave
    // it with a dangling pointer or an uninitialised device.
    Recorder observer;
    std::shared_ptr<sim::CSimDevice> device;
    CLoaderDialog dialog;
};

// Drops `files` onto `target` as a file manager would: enter, then drop, at its middle. Whether
// the window took the drag when it entered (without that no drop would follow).
bool DropFiles(QWidget* target, const QList<QUrl>& files) {
    // The events below hold just a pointer to this data. It can live on the stack because
    // sendEvent delivers at once and returns after the target has handled the event.
    QMimeData data;
    data.setUrls(files);
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The drop is sent whether or not the drag was accepted, so a caller that depends on a real
    // file manager's behaviour has to check this result as well as what the drop did.
    return enter.isAccepted();
}
bool DropFile(QWidget* target, const QString& file) {
    return DropFiles(target, {QUrl::fromLocalFile(file)});
}

}  // namespace

// Qt Test finds the private slots through the meta object and runs a test once for each row of the
// _data slot of the same name. A failing QVERIFY or QCOMPARE returns from its slot at once, so
// cleanup after a check has to rest on destructors or be done before the check.
class LoaderDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Whatever a test leaves in the user's settings goes to a folder of tests.
        QStandardPaths::setTestModeEnabled(true);
    }

    // loadFirst marks the operations that need an image in memory before their button can be used,
    // and lastLine is the log line that shows the operation has finished.
    void clickedButtonsRunTheirOperations_data() {
        QTest::addColumn<bool>("loadFirst");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("load_file") << false << "loadFileButton" << BRENVO_SAMPLE_IMAGE;
        QTest::newRow("erase") << false << "eraseButton" << TEXT_ERASED;
        QTest::newRow("program") << true << "programButton" << TEXT_PROGRAMMED;
        // The image is loaded but not programmed, so the device's flash does not match it and the
        // failure text is the expected result here.
        QTest::newRow("verify_blank_device") << true << "verifyButton" << TEXT_VERIFY_FAILED;
        QTest::newRow("erase_program_verify")
            << true << "eraseProgramVerifyButton" << TEXT_VERIFIED;
        // The device leaves for its application: the window logs it and closes.
        QTest::newRow("run_app") << false << "runAppButton" << TEXT_LOADER_DISCONNECTED;
    }
    void clickedButtonsRunTheirOperations() {
        QFETCH(bool, loadFirst);
        QFETCH(QString, button);
        QFETCH(QString, lastLine);
        // Built anew for each row, so an erase or a program in one row leaves no trace on the
        // device of the next.
        Window w;
        QVERIFY2(w.ShowConnected(), "the window connects to the simulated bootloader");
        if (loadFirst) {
            QTest::mouseClick(w.Button("loadFileButton"), Qt::LeftButton);
            // Compared without waiting: loading is complete by the time the click returns, unlike
            // the device operations, whose end is awaited below.
            QCOMPARE(w.LastLine(), QStringLiteral(BRENVO_SAMPLE_IMAGE));
        }
        QTest::mouseClick(w.Button(button.toUtf8().constData()), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), lastLine, 30000);
        if (button == "loadFileButton") {
            // The last line is just the image's path. The whole log is searched to show that the
            // loaded text stands directly before it.
            const std::string log = w.dialog.GetLogText();
            QVERIFY2(log.find(std::string(TEXT_LOADED) + "\r\n" + BRENVO_SAMPLE_IMAGE) !=
                         std::string::npos,
                     log.c_str());
        }
        if (button == "runAppButton") {
            QVERIFY2(!w.dialog.isVisible(), "the window closes when the device leaves");
        } else {
            QVERIFY2(
                w.Button("loadFileButton")->isEnabled() && w.Button("eraseButton")->isEnabled(),
                "the buttons saved before the operation come back after it");
        }
    }

    void firmwareVersionButtonIsNeverVisible() {
        Window w;
        QVERIFY(w.ShowConnected());
        QPushButton* version = w.Button("firmwareVersionButton");
        QVERIFY2(version->isEnabled(), "enabled with the others once connected");
        // A child of a hidden window counts as not visible too, so this check says something only
        // because ShowConnected has already put the dialog on the screen.
        QVERIFY2(!version->isVisible(), "but never shown");
    }

    void noticesFromAnotherThreadArriveInPostingOrder() {
        Window w;
        QVERIFY(w.ShowConnected());
        // Drops what connecting recorded, so that the list can be compared as a whole with the
        // expected one.
        w.observer.events.clear();
        QStringList expected;
        constexpr int COUNT = 200;
        for (int i = 0; i < COUNT; ++i) {
            // Codes run from 32 to 231. With COUNT at 200 the disconnection follows the entry for
            // i = 100, which is "end 132", and the list comes to 201 entries.
            expected << QStringLiteral("end %1").arg(0x20 + i);
            if (i == COUNT / 2) {
                expected << QStringLiteral("disconnected");
            }
        }
        // Codes no request has: the core only reports their end. Halfway, the removal of the open
        // device, which ends the connection, travels through the same queue.
        const std::string path = w.device->Path();
        IUiPoster& poster = w.dialog.Poster();
        // Posts from a second thread while this one handles the notices in qWaitFor below. The
        // loop mirrors the one that built the expected list, so both have to change together.
        std::thread worker([&] {
            for (int i = 0; i < COUNT; ++i) {
                poster.PostNotice(WM_LOADER_NO_RESPONSE, 0x20 + i, 0);
                if (i == COUNT / 2) {
                    poster.PostDeviceChange(hid::DEVICE_REMOVE_COMPLETE, path);
                }
                // Giving way after every sixteenth post lets handling and posting overlap, so that
                // order is tested on a queue being filled and emptied at once.
                if (i % 16 == 0) {
                    std::this_thread::yield();
                }
            }
        });
        const bool arrived =
            QTest::qWaitFor([&] { return w.observer.events.size() >= expected.size(); }, 30000);
        // Joined before the result is checked. QVERIFY returns on failure, and destroying a
        // std::thread that is still joinable would end the whole program instead of failing one
        // test.
        worker.join();
        QVERIFY(arrived);
        QCOMPARE(w.observer.events, expected);
        QCOMPARE(w.LastLine(), QString::fromUtf8(TEXT_LOADER_DISCONNECTED));
    }

    void noticesToAGoneWindowAreDropped() {
        // The platform's removal thread keeps notifying while the window is deleted, before and
        // after. The window's core ends its removal notices before the window's object goes, and
        // what was posted until then is dropped with it: a receiver left behind would post into
        // the deleted window (a use after free), and a posted notice handled after the delete
        // would reach the observer.
        struct Watch final : IOperationObserver {
            // Found stays true once a bootloader has been seen, whatever events follow; the test
            // uses it to know that the dialog is at work before it starts the notifying thread.
            void OnSupervisorEvent(SupervisorEvent event, const std::string&) override {
                found = found || event == SupervisorEvent::BOOTLOADER_FOUND;
                ++events;
            }
            void OnLogLine(const std::string&) override { ++events; }
            bool found = false;
            int events = 0;
        } watch;
        auto platform = std::make_shared<hid::CMemoryHidPlatform>();
        platform->Plug("/dev/hidraw1", DEVICE_VID, BOOTLOADER_PID);
        LoaderDialogOptions options;
        options.observer = &watch;
        // Created with new so that the test chooses the moment of deletion, in the middle of the
        // notices. The observer and the platform both outlive it.
        auto* dialog = new CLoaderDialog(platform, std::move(options));
        QVERIFY(QTest::qWaitFor([&] { return watch.found; }, 30000));

        // Shared between the two threads, hence atomic: one tells the thread to end, the other
        // shows how many notices have gone out.
        std::atomic<bool> stop = false;
        std::atomic<int> notified = 0;
        std::thread removals([&] {
            while (!stop) {
                platform->Notify("/dev/hidraw1", DEVICE_ARRIVAL);
                ++notified;
            }
        });
        // Waits until the thread is well under way, so that the delete below really falls among
        // running notifications and not before the first of them.
        QVERIFY(QTest::qWaitFor([&] { return notified > 100; }, 30000));
        delete dialog;
        // Taken directly after the delete and used as the baseline: from here on the observer's
        // count must not move.
        const int eventsAtDelete = watch.events;
        const int notifiedAtDelete = notified;
        // Lets a further thousand notices go out with the window gone. A receiver still registered
        // would be called during this stretch.
        while (notified < notifiedAtDelete + 1000) {
            std::this_thread::yield();
        }
        stop = true;
        removals.join();
        // Delivers whatever is still waiting in this thread's event queue. Without it a leftover
        // notice would stay unhandled and the comparison below would pass without having tested
        // it.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(watch.events, eventsAtDelete);
    }

    // caretByte counts bytes of the core's text, and caretChar counts positions in the pane, where
    // a line end is one character.
    void logTextRoundTripsByteForByte_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("caretByte");
        QTest::addColumn<int>("caretChar");
        // The first line has 20 characters and its CR LF takes two bytes, so byte 22 is the start
        // of "Flash". In the pane the line end is a single character, which puts the same place at
        // 21.
        QTest::newRow("crlf_lines") << QByteArray("BOOTLOADER connected\r\nFlash Erased\r\n")
                                    << "BOOTLOADER connected\nFlash Erased\n"
                                    << 22 << 21;
        // Byte 3 falls inside the line end, a place the pane does not have; the caret goes to 2,
        // the end of "ab".
        QTest::newRow("between_cr_and_lf") << QByteArray("ab\r\ncd\r\n") << "ab\ncd\n" << 3 << 2;
        QTest::newRow("leading_lf") << QByteArray("\nCommand issued to run application\r\n")
                                    << "\nCommand issued to run application\n"
                                    << 1 << 1;
        // Here bytes and characters differ by more than the line end: two letters take two bytes
        // each and the dash three. The 16 bytes become 10 characters and one line end, so the
        // caret at the end is 11. The literal is split before the "e" because it would otherwise
        // be read as another digit of the hex escape.
        QTest::newRow("utf8") << QByteArray(
                                     "Gr\xc3\xbc\xc3\x9f"
                                     "e \xe2\x80\x93 ok\r\n")
                              << QString::fromUtf8("Grüße – ok\n") << 16 << 11;
        // A position beyond the text is brought back to its end, which is 2 in the pane: the "x"
        // and one line end.
        QTest::newRow("past_the_end") << QByteArray("x\r\n") << "x\n" << 1000 << 2;
        QTest::newRow("empty") << QByteArray() << "" << 0 << 0;
    }
    void logTextRoundTripsByteForByte() {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QFETCH(int, caretByte);
        QFETCH(int, caretChar);
        // Nothing is plugged into this platform, so no connection comes along to write into or
        // empty the log during the comparison.
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        auto* pane = dialog.findChild<QPlainTextEdit*>("logPane");
        const std::string bytes = text.toStdString();
        dialog.SetLogText(bytes);
        // The text has to come back with its CR LF intact, although the pane shows each as one
        // line feed; what the pane holds is therefore not enough to answer this call.
        QCOMPARE(dialog.GetLogText(), bytes);
        QCOMPARE(pane->toPlainText(), shown);
        dialog.SetLogCaret(static_cast<std::size_t>(caretByte));
        QCOMPARE(pane->textCursor().position(), caretChar);
        QVERIFY2(!pane->textCursor().hasSelection(), "both ends of the selection at the caret");
    }

    void logCaretIsScrolledIntoView() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        // Scrolling depends on the size of the viewport, so the window has to be laid out on the
        // screen before the caret is placed.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        std::string log;
        for (int i = 0; i < 200; ++i) {
            log += "line " + std::to_string(i) + "\r\n";
        }
        dialog.SetLogText(log);
        auto* pane = dialog.findChild<QPlainTextEdit*>("logPane");
        const auto caretInView = [&] {
            // Both rectangles are in viewport coordinates. The whole caret has to fit inside, so
            // one cut off at the edge counts as out of view.
            return pane->viewport()->rect().contains(pane->cursorRect());
        };
        dialog.SetLogCaret(0);
        QCOMPARE(pane->verticalScrollBar()->value(), 0);
        QVERIFY(caretInView());
        dialog.SetLogCaret(log.size());
        // The scroll bar of a QPlainTextEdit counts lines and not pixels, so this asks for more
        // than half of the 200 lines to have passed the top.
        QVERIFY2(pane->verticalScrollBar()->value() > 100, "scrolled down to the newest line");
        QVERIFY(caretInView());
    }

    void layoutFollowsTheDialogUnitsOfTheFont_data() {
        QTest::addColumn<int>("pointSize");
        // Zero means the application's font is left as it is.
        QTest::newRow("application_font") << 0;
        QTest::newRow("large_font") << 20;
    }
    void layoutFollowsTheDialogUnitsOfTheFont() {
        QFETCH(int, pointSize);
        const QFont original = QApplication::font();
        QFont font = original;
        if (pointSize > 0) {
            font.setPointSize(pointSize);
        }
        QApplication::setFont(font);
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        // Put back before the first check, because a failing check leaves the slot at once and the
        // large font would then stay for the tests that follow. The measurements below use the
        // dialog's own font for the same reason.
        QApplication::setFont(original);

        // The base units measured here, as a dialog manager does.
        const QFontMetrics metrics(dialog.font());
        // The average width of the 52 letters, rounded to whole pixels. Dividing by 52.0 keeps the
        // fraction until the rounding; whole-number division would cut it off and could come out a
        // pixel narrower.
        const double charWidth = qRound(
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
            52.0);
        const double charHeight = metrics.height();
        // Four horizontal units make one average character width and eight vertical units one
        // character height. With a width of 7 and a height of 16, rect(10, 7, 185, 14) becomes 18,
        // 14, 324, 28. Each of the four values is rounded on its own, so a right edge is not
        // rounded separately.
        const auto rect = [&](int x, int y, int width, int height) {
            return QRect(qRound(x * charWidth / 4), qRound(y * charHeight / 8),
                         qRound(width * charWidth / 4), qRound(height * charHeight / 8));
        };
        QCOMPARE(dialog.size(), rect(0, 0, 202, 215).size());
        const struct {
            const char* name;
            QRect expected;
        } controls[] = {
            {"loadFileButton", rect(10, 7, 185, 14)},
            {"runAppButton", rect(9, 188, 186, 14)},
            {"progressBar", rect(10, 60, 185, 8)},
            {"logPane", rect(10, 80, 185, 106)},
            {"eraseProgramVerifyButton", rect(10, 26, 185, 16)},
            {"firmwareVersionButton", rect(11, 7, 86, 14)},
            {"eraseButton", rect(11, 45, 60, 12)},
            {"programButton", rect(75, 44, 58, 12)},
            {"verifyButton", rect(135, 44, 60, 12)},
        };
        for (const auto& control : controls) {
            auto* widget = dialog.findChild<QWidget*>(control.name);
            QVERIFY2(widget != nullptr, control.name);
            // Compared without showing the dialog: the geometry has to be settled by the
            // constructor.
            QCOMPARE(widget->geometry(), control.expected);
        }
        QVERIFY2(dialog.findChild<QPushButton*>("eraseProgramVerifyButton")->isDefault(),
                 "Erase-Program-Verify is the default button");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Brenvo Loader Version 1.2"));
    }

    void aboutItemOpensTheAboutBox() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        // With this policy Qt builds the context menu from the widget's own actions, so checking
        // the list of actions below checks what the menu offers.
        QCOMPARE(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
        const QList<QAction*> actions = dialog.actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), QStringLiteral("Recent images"));
        QVERIFY2(actions[1]->isSeparator(), "the About item comes behind a separator");
        QCOMPARE(actions[2]->text(), QStringLiteral("&About KALTRIM BOOTLOADER"));

        QStringList seen;
        // Set up before the trigger, which does not return while the box is open; the timer fires
        // inside the box's own event loop, reads the box and closes it. When no dialog is active
        // the list stays empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (about == nullptr) {
                return;
            }
            seen << about->windowTitle() << about->findChild<QLabel*>("aboutName")->text()
                 << about->findChild<QLabel*>("aboutBasis")->text();
            auto* ok = about->findChild<QPushButton*>("aboutOk");
            // Turned into "1" or "0" so that it fits the same list of strings as the texts.
            seen << QString::number(ok->isDefault());
            ok->click();
        });
        actions[2]->trigger();  // returns once the modal box has closed
        QCOMPARE(seen,
                 (QStringList{"About", "Brenvo Loader v. 1.2", "based on Dornveil Quorlan", "1"}));
        // The box and the caption name the project's version, as every --version does.
        const QString majorMinor = QStringLiteral("%1.%2").arg(VERSION_MAJOR).arg(VERSION_MINOR);
        // The leading space makes the whole number count: a title ending in "11.2" would not pass
        // for 1.2.
        QVERIFY2(seen[1].endsWith(" " + majorMinor), qPrintable(majorMinor));
        QVERIFY2(dialog.windowTitle().endsWith(" " + majorMinor), qPrintable(majorMinor));
    }

    void escapeEndsTheDialog() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Listens from before the key press, so that the count shows Escape took the dialog's
        // reject path once and did not merely hide the window.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!dialog.isVisible());
    }

    // Escape while an erase is out asks first; No (the default) keeps the window, Yes closes it.
    void closingDuringAnOperationAsksFirst_data() {
        QTest::addColumn<bool>("answerYes");
        QTest::newRow("no_keeps_the_window") << false;
        QTest::newRow("yes_closes") << true;
    }
    void closingDuringAnOperationAsksFirst() {
        QFETCH(bool, answerYes);
        // The fault holds up the erase, with 3000 ms to work in, so that the operation is still
        // out when Escape is pressed and the question has a reason to appear.
        Window w({{sim::FaultKind::BLOCK_WRITES, CMD_ERASE, 1, std::chrono::milliseconds(3000)}});
        QVERIFY(w.ShowConnected());
        QTest::mouseClick(w.Button("eraseButton"), Qt::LeftButton);
        QStringList seen;
        // Has to be armed before the key press, since keyClick comes back only after the question
        // has been answered. The answer is given from within the box's event loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen << box->text();
            seen << QString::number(box->defaultButton() == box->button(QMessageBox::No));
            box->button(answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::keyClick(&w.dialog, Qt::Key_Escape);
        // Two entries prove that the question did appear, and they have to be there before the
        // next lines index into the list.
        QCOMPARE(seen.size(), 2);
        QVERIFY2(seen[0].contains("half programmed"), qPrintable(seen[0]));
        QCOMPARE(seen[1], QStringLiteral("1"));
        QCOMPARE(w.dialog.isVisible(), !answerYes);
        if (!answerYes) {
            // After No the erase carries on to its normal end. No timer is armed for the second
            // Escape, because no question may come up any more.
            QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), QString::fromUtf8(TEXT_ERASED), 30000);
            QTest::keyClick(&w.dialog, Qt::Key_Escape);
            QVERIFY2(!w.dialog.isVisible(), "with nothing running, Escape closes at once");
        }
    }

    void deviceGoneDuringAnOperationClosesWithoutAsking() {
        Window w({{sim::FaultKind::BLOCK_WRITES, CMD_ERASE, 1, std::chrono::milliseconds(3000)}});
        QVERIFY(w.ShowConnected());
        QTest::mouseClick(w.Button("eraseButton"), Qt::LeftButton);
        bool asked = false;
        QTimer watch;
        // Checks every 10 ms for as long as the test runs, since the moment of a question could
        // not be known beforehand. One that did appear is noted and answered with Yes, so the test
        // fails on its check instead of standing still behind a modal box.
        connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->button(QMessageBox::Yes)->click();
            }
        });
        watch.start(10);
        w.device->Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!w.dialog.isVisible(), 30000);
        QVERIFY2(!asked, "the core's own close after the device went is not questioned");
        QCOMPARE(w.LastLine(), QString::fromUtf8(TEXT_LOADER_DISCONNECTED));
    }

    // Each line reaches the run's log file as the window writes it, not when the window closes; a
    // file that cannot be made is one warning line in the log, and the window works on.
    void logLinesReachTheLogFileAsTheyAreWritten_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("log_file") << true;
        QTest::newRow("folder_not_usable") << false;
    }
    void logLinesReachTheLogFileAsTheyAreWritten() {
        QFETCH(bool, writable);
        QTemporaryDir folder;
        // An ordinary file, used as if it were a folder in the second row: no folder can be
        // created beneath it, which makes the log's place unusable whatever rights the user has.
        QFile blocker(folder.filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QString logs = writable ? folder.filePath(QStringLiteral("logs"))
                                      : folder.filePath(QStringLiteral("a-file/logs"));
        CRunLog runLog("brenvo-loader", VERSION_TEXT, {"--simulate"},
                       {.directory = QFile::encodeName(logs).toStdString()});
        QCOMPARE(runLog.IsOpen(), writable);

        Recorder observer;
        // The empty settings argument gives this dialog a settings file of its own. The run log
        // and the observer are declared before the dialog, so both are still there when it is
        // destroyed.
        LoaderDialogOptions options = Window::Options(observer, {});
        options.runLog = &runLog;
        CLoaderDialog dialog(Window::MakeDevice({}), std::move(options));
        const auto paneLines = [&] {
            return QString::fromStdString(dialog.GetLogText())
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        };
        // Said as the window starts (the connection empties the pane, as it always has).
        QCOMPARE(paneLines().filter(QStringLiteral("Warning: this run has no log file: ")).size(),
                 writable ? 0 : 1);
        dialog.show();
        QPushButton* loadFile = dialog.findChild<QPushButton*>("loadFileButton");
        QTRY_VERIFY_WITH_TIMEOUT(loadFile->isEnabled(), 30000);
        QTest::mouseClick(loadFile, Qt::LeftButton);
        QTRY_VERIFY(dialog.GetLogText().find(TEXT_LOADED) != std::string::npos);
        // Without a file there is nothing more to compare; that the image loaded all the same is
        // what this row shows.
        if (!writable) {
            return;
        }
        // Read while the window is open: every line is in the file already, those the pane no
        // longer shows (the connection emptied it) too.
        const QStringList pane = paneLines();
        QFile file(QString::fromStdString(*runLog.Path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList kept;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Cuts at the first space and keeps the rest, spaces included, so the line can be
            // compared with the pane, which shows no time.
            kept.push_back(line.section(QLatin1Char(' '), 1));  // after the time
        }
        kept.removeLast();  // after the last line feed
        QVERIFY2(kept[0].startsWith(QStringLiteral("brenvo-loader ") + VERSION_TEXT +
                                    QStringLiteral(" started ")),
                 qPrintable(kept[0]));
        QCOMPARE(kept[1], QString::fromUtf8(TEXT_WAITING_FOR_DEVICE));
        // One line more than the pane is the start line, which the pane does not have. Anything
        // beyond that was written before the pane was emptied and survives in the file.
        QVERIFY(kept.size() > pane.size() + 1);
        // The end of the file has to match the pane line for line, which shows that nothing is
        // missing, doubled or out of order since the pane was emptied.
        QCOMPARE(kept.mid(kept.size() - pane.size()), pane);
    }

    // A file dropped on the window (the log included) loads as Load File would; before the device
    // is connected it is refused with a line saying why.
    void droppedFileLoadsWhileLoadFileIsAvailable() {
        Window w;
        w.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
        DropFile(&w.dialog, QStringLiteral(BRENVO_SAMPLE_IMAGE));
        QCOMPARE(w.LastLine(), QString::fromUtf8(TEXT_FILE_REFUSED_NOT_CONNECTED));
        QVERIFY2(w.dialog.RecentImages().isEmpty(), "nothing was loaded");

        QVERIFY(w.ShowConnected());
        // A scroll area receives its drags on the viewport, so that is where the file is dropped.
        // A text field has its own handling of drops, and this shows that the file is loaded and
        // not pasted into the log.
        DropFile(w.dialog.findChild<QPlainTextEdit*>("logPane")->viewport(),
                 QStringLiteral(BRENVO_SAMPLE_IMAGE));
        QCOMPARE(w.LastLine(), QStringLiteral(BRENVO_SAMPLE_IMAGE));
        QVERIFY2(w.Button("eraseProgramVerifyButton")->isEnabled(), "ready to be programmed");

        // The click returns while the erase is still running, so the drop on the next line meets a
        // busy window.
        QTest::mouseClick(w.Button("eraseButton"), Qt::LeftButton);
        DropFile(&w.dialog, QStringLiteral(BRENVO_SAMPLE_IMAGE));
        QCOMPARE(w.LastLine(), QString::fromUtf8(TEXT_FILE_REFUSED_BUSY));
        // The refused drop must not disturb the erase, which still reaches its end and logs it
        // after the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), QString::fromUtf8(TEXT_ERASED), 30000);
    }

    // A name is the system's bytes, UTF-8 or not: a file manager sends them percent-encoded, and
    // the file they name loads.
    void droppedFileWhoseNameIsNotUtf8Loads() {
        QTemporaryDir folder;
        // Put together as bytes, because 0xE9 followed by "t" is not valid UTF-8 and would not
        // survive a trip through text handling that expects it.
        const QByteArray name = QFile::encodeName(folder.path()) + "/\xE9t\xE9-firmware.bin";
        std::error_code error;
        std::filesystem::copy_file(BRENVO_SAMPLE_IMAGE, name.toStdString(), error);
        QVERIFY2(!error, error.message().c_str());
        // QTemporaryDir, which goes by QString names, could not remove it.
        const std::unique_ptr<const QByteArray, void (*)(const QByteArray*)> removed(
            &name, [](const QByteArray* file) {
                // Runs when the slot is left, also after a failed check, and before the folder's
                // destructor because it is declared later. The error is dropped since there is
                // nobody left to report it to.
                std::error_code ignored;
                std::filesystem::remove(file->toStdString(), ignored);
            });
        Window w;
        QVERIFY(w.ShowConnected());
        // The slashes are kept and other special bytes are encoded, so 0xE9 travels as %E9.
        // Building the address from encoded bytes avoids QUrl::fromLocalFile, which takes a
        // QString and would need the name as text first.
        QVERIFY(DropFiles(&w.dialog, {QUrl::fromEncoded("file://" + name.toPercentEncoding("/"))}));
        // Searched as raw bytes. LastLine decodes the log as UTF-8 and would replace the very
        // bytes this test is about.
        const std::string log = w.dialog.GetLogText();
        QVERIFY2(log.find(std::string(TEXT_LOADED) + "\r\n" + name.toStdString() + "\r\n") !=
                     std::string::npos,
                 log.c_str());
        QVERIFY2(w.Button("eraseProgramVerifyButton")->isEnabled(), "ready to be programmed");
    }

    // Two files at once are taken from the drag, and neither is loaded: a line says why.
    void severalDroppedFilesAreRefusedWithALine() {
        Window w;
        QVERIFY(w.ShowConnected());
        const QUrl image = QUrl::fromLocalFile(QStringLiteral(BRENVO_SAMPLE_IMAGE));
        QVERIFY2(DropFiles(&w.dialog, {image, image}), "the drag is taken, so the drop comes");
        QCOMPARE(w.LastLine(), QString::fromUtf8(TEXT_FILES_REFUSED_SEVERAL));
        QVERIFY2(!w.Button("programButton")->isEnabled(), "nothing was loaded");
        QVERIFY2(w.dialog.RecentImages().isEmpty(), "nothing was loaded");
    }

    // The last five images, newest first, in the context menu of the next window too; the file
    // dialog opens in the last one's folder; a recent image loads when chosen.
    void recentImagesAndTheirFolderAreKept() {
        QTemporaryDir folder;
        const QString settings = folder.filePath(QStringLiteral("recent.ini"));
        QStringList images;
        for (int i = 0; i < 7; ++i) {
            images << folder.filePath(QStringLiteral("image%1.bin").arg(i));
            QVERIFY(QFile::copy(QStringLiteral(BRENVO_SAMPLE_IMAGE), images.last()));
        }
        {
            // Kept in a scope of its own so that this window is gone before the next one opens the
            // same settings file.
            Window w({}, settings);
            QVERIFY(w.ShowConnected());
            for (const QString& image : images) {
                DropFile(&w.dialog, image);
            }
            // After seven drops the list holds images 6, 5, 4, 3 and 2. Dropping 3 again moves it
            // to the front and the others keep their order, which gives 3, 6, 5, 4, 2.
            DropFile(&w.dialog, images[3]);  // again: to the front, not twice
            QCOMPARE(w.dialog.RecentImages(),
                     (QStringList{images[3], images[6], images[5], images[4], images[2]}));
        }
        // No chooser is set here, so the window uses its own file dialog, whose starting folder is
        // checked further down.
        LoaderDialogOptions options;
        options.settingsFile = settings;
        CLoaderDialog next(std::make_shared<hid::CMemoryHidPlatform>(), std::move(options));
        auto* menu = next.findChild<QMenu*>("recentImagesMenu");
        QStringList listed;
        for (QAction* item : menu->actions()) {
            listed << item->text();
        }
        QCOMPARE(listed, (QStringList{images[3], images[6], images[5], images[4], images[2]}));
        menu->actions()[1]->trigger();  // not connected: refused, as a drop would be
        // The refusal is the second line of this log. Using value gives an empty string when there
        // is no such line, so the comparison fails instead of the program reading past the list.
        QCOMPARE(QString::fromStdString(next.GetLogText()).split("\r\n").value(1),
                 QString::fromUtf8(TEXT_FILE_REFUSED_NOT_CONNECTED));

        QString opened;
        // Armed before the chooser is called, since that call blocks until its dialog closes; the
        // folder is read while the dialog is open and the dialog is then cancelled.
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                opened = dialog->directory().path();
                dialog->reject();
            }
        });
        next.FileChooser().ChooseImageFile();
        QCOMPARE(opened, QFileInfo(images[3]).path());
    }

    void everyControlHasAnAccessibleNameAndDescription() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        const struct {
            const char* object;
            const char* name;
        } controls[] = {
            {"loadFileButton", "Load File"},
            {"runAppButton", "Run Application"},
            {"progressBar", "Progress"},
            {"logPane", "Log"},
            {"eraseProgramVerifyButton", "Erase-Program-Verify"},
            {"firmwareVersionButton", "Firmware Version"},
            {"eraseButton", "Erase"},
            {"programButton", "Program"},
            {"verifyButton", "Verify"},
        };
        for (const auto& control : controls) {
            auto* widget = dialog.findChild<QWidget*>(control.object);
            QVERIFY2(widget != nullptr, control.object);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(accessible != nullptr, control.object);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(control.name));
            // The length is a simple test that the description is a real phrase and not missing or
            // a single word such as "Log".
            QVERIFY2(accessible->text(QAccessible::Description).size() > 10, control.object);
        }
    }

    // Larger than its first size, the window gives the room to the log; the buttons keep the
    // template's sizes and places, Run Application stays below the log.
    void resizedWindowGrowsTheLogOnly() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize first = dialog.size();
        QCOMPARE(dialog.minimumSize(), first);
        std::map<QString, QRect> before;
        // Direct children are enough and keep out the inner parts of the log pane, such as its
        // viewport and scroll bars, which are placed by the pane itself.
        for (auto* widget : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            before[widget->objectName()] = widget->geometry();
        }
        dialog.resize(first + QSize(150, 200));
        // Waits, because a window system may carry out a resize later than the call.
        QTRY_COMPARE(dialog.size(), first + QSize(150, 200));
        const auto now = [&](const char* name) {
            return dialog.findChild<QWidget*>(name)->geometry();
        };
        // Moves just the right and bottom edges, by the full amount the window grew, so the log
        // takes up all the new room. The progress bar below grows in width alone, and Run
        // Application moves down by the added height.
        QCOMPARE(now("logPane"), before["logPane"].adjusted(0, 0, 150, 200));
        QCOMPARE(now("progressBar"), before["progressBar"].adjusted(0, 0, 150, 0));
        QCOMPARE(now("runAppButton"), before["runAppButton"].translated(0, 200));
        for (const char* name : {"loadFileButton", "eraseProgramVerifyButton", "eraseButton",
                                 "programButton", "verifyButton"}) {
            QCOMPARE(now(name), before[name]);
        }
        // QRect::bottom lies one pixel short of the true edge, but it does so on both sides of the
        // comparison, so the difference cancels out.
        QCOMPARE(now("runAppButton").top() - now("logPane").bottom(),
                 before["runAppButton"].top() - before["logPane"].bottom());
        dialog.resize(first - QSize(50, 50));
        QCOMPARE(dialog.size(), first);  // never smaller than the template
    }

    // Tab visits the template's order; Enter starts the default button unless another button has
    // the focus, and only the button Enter would start is drawn as the default.
    void tabFollowsTheTemplateAndEnterStartsTheDefault() {
        Window w;
        QVERIFY(w.ShowConnected());
        // Tab passes over disabled buttons, and Program and Verify need a loaded image. Without
        // this click they would be missing from the order.
        QTest::mouseClick(w.Button("loadFileButton"), Qt::LeftButton);
        w.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
        w.Button("loadFileButton")->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        // Seven steps from the first control give eight names, and the last is the first again,
        // which shows that the round closes without a further stop. Each key goes to the control
        // that has the focus at that moment, so the log pane has to pass Tab on and not insert it.
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"loadFileButton", "runAppButton", "logPane",
                                     "eraseProgramVerifyButton", "eraseButton", "programButton",
                                     "verifyButton", "loadFileButton"}));

        auto* erase = w.Button("eraseButton");
        auto* chain = w.Button("eraseProgramVerifyButton");
        erase->setFocus();
        QVERIFY2(erase->isDefault() && !chain->isDefault(), "the focused button is Enter's");
        w.dialog.findChild<QPlainTextEdit*>("logPane")->setFocus();
        QVERIFY2(chain->isDefault() && !erase->isDefault(), "from the log, Enter is the chain's");
        // Sent to the log pane, which has the focus; it must let Return through to the dialog for
        // the default button to start. The verified line at the end shows that the whole chain
        // ran.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY2(w.dialog.isVisible(), "Enter did not close the window");
        QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), QString::fromUtf8(TEXT_VERIFIED), 20000);
    }

    // The end of an operation asks for attention when the window is not the active one.
    void operationEndAsksForAttentionWhenInactive() {
        Window w;
        QVERIFY(w.ShowConnected());
        // The first half needs the window to be active, since it expects an operation that ends
        // there to ask for nothing.
        w.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
        QTest::mouseClick(w.Button("eraseButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), QString::fromUtf8(TEXT_ERASED), 30000);
        QCOMPARE(w.dialog.AttentionRequests(), 0);

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // The simulated clicks go straight to the buttons and do not bring their window to the
        // front, so the other one stays active while the chain runs. The single request counted at
        // the end also shows that loading a file does not ask for attention.
        QTest::mouseClick(w.Button("loadFileButton"), Qt::LeftButton);
        QTest::mouseClick(w.Button("eraseProgramVerifyButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.LastLine(), QString::fromUtf8(TEXT_VERIFIED), 20000);
        QCOMPARE(w.dialog.AttentionRequests(), 1);  // once for the chain, not for each step
    }

    void progressBarWrapsAndIsNeverABusyIndicator() {
        CLoaderDialog dialog(std::make_shared<hid::CMemoryHidPlatform>());
        auto* bar = dialog.findChild<QProgressBar*>("progressBar");
        QVERIFY(!bar->isTextVisible());
        dialog.SetProgressRange(0, 100);
        dialog.SetProgressPos(95);
        dialog.SetProgressStep(10);
        dialog.StepProgress();
        // A step from 95 by 10 would reach 105; past the maximum of 100 the position starts over
        // and keeps the rest, which gives 5.
        QCOMPARE(bar->value(), 5);
        // QProgressBar treats a range from 0 to 0 as work of unknown length and animates it, so
        // the window has to give the bar some other range while its position stays at 0.
        dialog.SetProgressRange(0, 0);  // an operation with nothing to count yet
        QVERIFY2(bar->maximum() > bar->minimum(), "an empty range would animate as busy");
        QCOMPARE(bar->value(), 0);
    }

    void fileDialogChooserAnswersWithTheChosenFile_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void fileDialogChooserAnswersWithTheChosenFile() {
        QFETCH(bool, accept);
        const QFileInfo sample(QStringLiteral(BRENVO_SAMPLE_IMAGE));
        CFileDialogChooser chooser(nullptr, sample.path());
        QString folder;
        QStringList filters;
        // The lambda runs inside the event loop of the modal dialog that ChooseImageFile opens, so
        // it has to be scheduled before that call.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            folder = dialog->directory().path();
            filters = dialog->nameFilters();
            if (accept) {
                dialog->selectFile(sample.fileName());
                // QFileDialog declares accept as protected, while QDialog has it public. The call
                // through the base class still reaches the file dialog's own version, because the
                // method is virtual.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        const std::optional<std::string> choice = chooser.ChooseImageFile();
        QCOMPARE(folder, sample.path());
        QCOMPARE(filters, QStringList{"Firmware (*.bin *.hex)"});
        if (accept) {
            QVERIFY(choice.has_value());
            // Compared as files and not as strings, so a different spelling of the same path does
            // not count as a difference.
            QCOMPARE(QFileInfo(QString::fromStdString(*choice)), sample);
        } else {
            QVERIFY2(!choice.has_value(), "a cancelled dialog gives nothing");
        }
    }
};

// Creates the QApplication these widgets need and runs the slots above. The include after it
// brings in the meta object code, which is needed here because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(LoaderDialogTest)
#include "LoaderDialogTest.moc"
