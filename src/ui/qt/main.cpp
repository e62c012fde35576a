// brenvo-loader: the loader window. It searches for the device over USB HID, brings it into its
// bootloader and lets the operator load an image and erase, program, verify and start it; with
// --simulate it does the same with the simulated device, so the whole flow runs without hardware.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Automation.h"
#include "DisplayCheck.h"
#include "EscapeText.h"
#include "HidapiPlatform.h"
#include "LoaderDialog.h"
#include "LogFile.h"
#include "RunLog.h"
#include "SimDevice.h"
#include "Version.h"

#ifndef BRENVO_BUILD_SAMPLE_DIR
#define BRENVO_BUILD_SAMPLE_DIR ""
#endif

namespace {

using namespace brenvo;

// The same value is returned below for options that do not go together, so a caller tells the two
// cases apart by the text on standard error; 1 is left for a scripted run that failed.
constexpr int EXIT_NO_DISPLAY = 2;
constexpr const char* SAMPLE_IMAGE_NAME = "sample-firmware.bin";

// The sample image that --simulate offers: installed beside the program's share folder, or, run
// from the build tree, where the build made it.
QString FindSampleImage() {
    // The installed folder comes first and wins when both hold the image. applicationDirPath()
    // needs an application object, so main calls this only after it has made QApplication.
    const QStringList folders = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brenvo-loader"),
        QString::fromUtf8(BRENVO_BUILD_SAMPLE_DIR),
    };
    for (const QString& folder : folders) {
        const QFileInfo image(QDir(folder), QString::fromUtf8(SAMPLE_IMAGE_NAME));
        // QDir takes an empty path as the current directory, so without the isEmpty() test a file
        // of this name in the working directory would be picked up.
        if (!folder.isEmpty() && image.isFile()) {
            // The canonical path drops the "/../" and follows links:
            // /usr/bin/../share/brenvo-loader becomes /usr/share/brenvo-loader, and main takes the
            // file dialog's folder from it.
            return image.canonicalFilePath();
        }
    }
    return {};
}

// Reads the raw arguments because main must know the answer before it makes an application object.
// Only whole arguments match; anything else waits for the parser's later pass, after the display
// check.
bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" ||
            arg == "--version") {
            return true;
        }
    }
    return false;
}

void PrintLog(const std::string& log) {
    std::string text = log;
    // Erases the CR of the first CR LF pair and searches again until none is left, so "a\r\nb"
    // prints as "a\nb". A CR without an LF after it stays.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // These setters are static and work before an application object exists. They come first
    // because --version prints the name and version, and that may be answered early below.
    QCoreApplication::setOrganizationName(QString::fromUtf8(ui::SETTINGS_ORGANIZATION));
    QCoreApplication::setApplicationName(QString::fromUtf8(ui::SETTINGS_APPLICATION));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads firmware into the Brenvo USB audio device: finds it, brings it into its "
        "bootloader, and erases, programs, verifies and starts it."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Work with a simulated device instead of USB; the file dialog opens on the "
                       "sample image."));
    const QCommandLineOption choose(
        QStringLiteral("choose"),
        QStringLiteral("For tests and automation: Load File takes <file> without a dialog."),
        QStringLiteral("file"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("For tests and automation: save a PNG picture of the window to <file> once "
                       "the device is connected."),
        QStringLiteral("file"));
    const QCommandLineOption reportShown(
        QStringLiteral("report-shown"),
        QStringLiteral(
            "For tests and automation: print \"shown\" when the window is first drawn."));
    const QCommandLineOption scripted(
        QStringLiteral("scripted-run"),
        QStringLiteral("For tests (with --simulate): once connected, click Load File (the --choose "
                       "file, or the sample image) and Erase-Program-Verify, then unplug the "
                       "simulated device; print the log when the window closes, and exit with 1 "
                       "unless the image verified and the disconnection was seen."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Work only with the device on USB port <port> (as brenvo-flash --list shows "
                       "it, e.g. 1-2.3; the simulated device is on sim-1), in application mode and "
                       "as bootloader. Without it the first device found is taken."),
        QStringLiteral("port"));
    const QCommandLineOption reportEvents(
        QStringLiteral("report-events"),
        QStringLiteral(
            "For tests and automation: print a line when the device is connected "
            "(\"connected\"), an image loaded (\"loaded\"), an operation ended "
            "(\"ended\"; after a verify also \"verified\" or \"not verified\"), and where the "
            "keyboard focus goes (\"focus NAME\")."));
    const QCommandLineOption shootAt(
        QStringLiteral("shoot-at"),
        QStringLiteral("For the documentation (with --simulate and --screenshot): bring the window "
                       "to <stage> (searching, connected, running, verified, verify-failed), save "
                       "its picture and close."),
        QStringLiteral("stage"));
    const QCommandLineOption logDir(
        QStringLiteral("log-dir"),
        QStringLiteral("Write this run's log file (the log's lines with their times) into <dir> "
                       "instead of %1, where the newest 50 are kept.")
            .arg(QString::fromUtf8(platform::DefaultLogDirectoryText())),
        QStringLiteral("dir"));
    const QCommandLineOption noLogFile(QStringLiteral("no-log-file"),
                                       QStringLiteral("Write no log file for this run."));
    // Both process() calls below need the options registered by now: one that is not added counts
    // as unknown and ends the program with an error.
    parser.addOptions({simulate, port, choose, screenshot, reportShown, scripted, reportEvents,
                       shootAt, logDir, noLogFile});
    if (AsksForHelpOrVersion(argc, argv)) {
        // Answered (and the program ended) without a display.
        QCoreApplication commandLine(argc, argv);
        // process() exits by itself once it has printed help or the version. If it does return,
        // the block destroys commandLine before QApplication is made, since only one application
        // object may exist at a time.
        parser.process(commandLine);
    }

    // Qt aborts when no platform it tries can start: said here in plain words instead, with the
    // program that needs no display.
    if (const ui::qt::DisplayCheck display = ui::qt::CheckDisplay(argc, argv); !display.usable) {
        std::fprintf(stderr,
                     "brenvo-loader: no display to open the window on (%s).\nOn a machine "
                     "without a display, use brenvo-flash instead, e.g. brenvo-flash "
                     "firmware.bin (brenvo-flash --help).\n",
                     EscapeControl(display.why).c_str());
        return EXIT_NO_DISPLAY;
    }

    // As given, for the log file: QApplication takes its own options out of argv.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // QApplication takes its own options (-platform, -style ...) out before the parser looks.
    QApplication app(argc, argv);
    // Also ends the program on an unknown option or a missing value, so the checks that follow
    // deal only with how valid options combine.
    parser.process(app);
    QApplication::setDesktopFileName(QStringLiteral("brenvo-loader"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brenvo-loader.svg")));

    // Without --simulate the device pointer below stays null, and CAutomation takes a null
    // scriptedDevice to mean that there is no script, so the run would quietly become an ordinary
    // window.
    if (parser.isSet(scripted) && !parser.isSet(simulate)) {
        std::fprintf(stderr, "brenvo-loader: --scripted-run needs --simulate\n");
        return 2;
    }

    const QStringList stages = {"searching", "connected", "running", "verified", "verify-failed"};
    // CAutomation compares the stage as plain text, so a name outside the list would match no
    // stage. The comparison is case-sensitive: "running" passes, "Running" ends here with 2.
    if (parser.isSet(shootAt) && (!parser.isSet(simulate) || !parser.isSet(screenshot) ||
                                  !stages.contains(parser.value(shootAt)))) {
        std::fprintf(stderr,
                     "brenvo-loader: --shoot-at needs --simulate, --screenshot and one of "
                     "searching, connected, running, verified, verify-failed\n");
        return 2;
    }

    // Its lines reach the file as they are logged: a window that closes itself loses none.
    ui::CRunLog runLog("brenvo-loader", VERSION_TEXT, arguments,
                       {.enabled = !parser.isSet(noLogFile),
                        .directory = QFile::encodeName(parser.value(logDir)).toStdString()});

    // With --simulate both pointers share one object: the window uses it as its platform, and the
    // automation keeps the device itself so that it can unplug it. Otherwise device stays null.
    std::shared_ptr<hid::IHidPlatform> platform;
    std::shared_ptr<sim::CSimDevice> device;
    QString sampleImage;
    if (parser.isSet(simulate)) {
        sim::SimConfig config;
        config.timing = sim::SimTiming::Realistic();
        device = sim::CSimDevice::Create(config);
        platform = device;
        sampleImage = FindSampleImage();
        // Not fatal: the window still opens, only without a folder for its file dialog to start
        // in.
        if (sampleImage.isEmpty()) {
            std::fprintf(stderr, "brenvo-loader: the sample image is not installed\n");
        }
    } else {
        platform = hid::MakeHidapiPlatform();
    }

    ui::qt::LoaderDialogOptions options;
    // An option that was not given yields an empty value, which stands for no restriction to a
    // port.
    options.port = parser.value(port).toStdString();
    options.imageFolder = sampleImage.isEmpty() ? QString() : QFileInfo(sampleImage).path();
    QString chosen = parser.value(choose);
    // An explicit --choose wins. The sample stands in only for the scripted run and the stage
    // pictures, which have no operator to answer a file dialog; with --simulate alone chosen stays
    // empty and Load File asks as usual.
    if (chosen.isEmpty() && (parser.isSet(scripted) || parser.isSet(shootAt))) {
        chosen = sampleImage;
    }
    if (!chosen.isEmpty()) {
        // encodeName() turns the path into the bytes the file system uses, so names outside ASCII
        // survive the step to std::string.
        options.chooser = std::make_unique<CFixedChooser>(QFile::encodeName(chosen).toStdString());
    }
    // The automation exists only for the options that ask for it: a plain run of the window has
    // no observer but its own.
    std::unique_ptr<ui::qt::CAutomation> automation;
    if (parser.isSet(screenshot) || parser.isSet(reportShown) || parser.isSet(reportEvents) ||
        parser.isSet(scripted) || parser.isSet(shootAt)) {
        // The device goes in twice with different meanings: scriptedDevice being set is what
        // starts the script, so it is null unless --scripted-run was given, while shootDevice is
        // passed whenever there is a simulated device.
        automation = std::make_unique<ui::qt::CAutomation>(
            ui::qt::AutomationOptions{.screenshotPath = parser.value(screenshot),
                                      .reportShown = parser.isSet(reportShown),
                                      .reportEvents = parser.isSet(reportEvents),
                                      .scriptedDevice = parser.isSet(scripted) ? device : nullptr,
                                      .shootAt = parser.value(shootAt),
                                      .shootDevice = device});
    }
    // Plain pointers, with ownership staying here: automation and runLog are declared before
    // dialog, so they are destroyed after it. Keep that order. The observer is null in a plain
    // run.
    options.observer = automation.get();
    options.runLog = &runLog;

    ui::qt::CLoaderDialog dialog(platform, std::move(options));
    if (automation) {
        // Must come after the dialog is built, as it takes a reference to it, and before exec(),
        // whose event loop drives the steps the automation watches.
        automation->Attach(dialog);
    }
    dialog.exec();
    if (parser.isSet(scripted)) {
        // exec() has returned, so the window is closed, but the dialog object lives until main
        // ends and its log can still be read.
        PrintLog(dialog.GetLogText());
    }
    // Reads as (!automation || Succeeded()) ? 0 : 1. Succeeded() is also true when there is no
    // script, so a run with only --screenshot gives 0, and a scripted run whose image did not
    // verify gives 1.
    const int code = !automation || automation->Succeeded() ? 0 : 1;
    runLog.Result("the window closed", code);
    return code;
}
