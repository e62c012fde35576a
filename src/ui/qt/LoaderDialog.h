// The loader's window: the controls of the main dialog laid out in dialog units, shown and
// forwarded to the behaviour core (CQuorlanDlg), which it owns. The window holds no behaviour of
// its own: clicks, the supervisor's tick, the About item and the notices the poster carries go to
// the core; the core tells the window what to show through ILoaderView.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "HidPlatform.h"
#include "LoaderView.h"
#include "OperationObserver.h"
#include "QtPoster.h"
#include "QuorlanDlg.h"
#include "WindowSettings.h"

class QMenu;
class QMessageBox;
class QSettings;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvo::ui::qt {

class CFileDialogChooser;

struct LoaderDialogOptions {
    // The file chooser behind Load File; none gives the platform's file dialog.
    std::unique_ptr<IFileChooser> chooser;
    // Where the file dialog opens (empty: its own choice).
    QString imageFolder;
    IOperationObserver* observer = nullptr;  // must outlive the dialog
    IClock* clock = nullptr;                 // none: the system clock; must outlive the dialog
    // The USB port of the one device to work with; empty: the first device found.
    std::string port;
    // Where the recent images and the last folder are kept: an INI file, or (empty) the user's
    // settings of this application.
    QString settingsFile;
    // Where every line of the log goes as well, as it is added (null: nowhere); must outlive the
    // dialog.
    CRunLog* runLog = nullptr;
};

class CLoaderDialog final : public QDialog, public ILoaderView {
public:
    // Builds the window and starts the core (the supervisor's search begins with the first tick).
    explicit CLoaderDialog(std::shared_ptr<hid::IHidPlatform> platform,
                           LoaderDialogOptions options = {}, QWidget* parent = nullptr);
    ~CLoaderDialog() override;

    // --- ILoaderView ---
    void EnableButton(Button button, bool enabled) override;
    bool IsButtonEnabled(Button button) const override;
    void ShowButton(Button button, bool visible) override;
    void SetLogText(const std::string& text) override;
    std::string GetLogText() const override;
    void SetLogCaret(std::size_t position) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPos(int position) override;
    void SetProgressStep(int step) override;
    void StepProgress() override;
    void StartTimer(unsigned id, std::chrono::milliseconds period) override;
    void AddMenuItem(unsigned id, const std::string& text) override;
    void ShowAbout() override;
    void CloseWindow() override;
    IFileChooser& FileChooser() override { return *m_chooser; }
    void ImageLoaded(const std::string& path) override;

    // Where notices for this window are posted from other threads.
    IUiPoster& Poster() { return m_poster; }
    QPushButton* ButtonWidget(Button button) const { return m_buttons[Index(button)]; }
    // The recent images, newest first, as the context menu lists them.
    QStringList RecentImages() const { return m_recent; }
    // How often the window asked for the operator's attention at the end of an operation.
    int AttentionRequests() const { return m_attentionRequests; }

    // Escape and the close box end the window here. While an operation runs, the operator is
    // asked first (No is the default); the core's own close, once the device is gone, is not.
    void reject() override;

protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static std::size_t Index(Button button) { return static_cast<std::size_t>(button); }
    void CreateControls();
    // Places the controls for the window's size: the template's layout at its first size; a
    // larger window gives the log the room, the buttons keep their sizes and places.
    void LayOut();
    void LoadSettings();
    void ShowRecentImages();
    // At the end of an operation: the taskbar entry asks for attention if the window is not
    // active.
    void OperationEnded();
    // Shows the position on the bar; the range and position are kept here as the core set them.
    void ShowProgress();

    // Passes the core's reports on to the caller's observer, and tells the window of each
    // operation's end. It forwards every call of IOperationObserver: one added there is added here.
    class CEndWatcher final : public IOperationObserver {
    public:
        CEndWatcher(CLoaderDialog& dialog, IOperationObserver* next)
            : m_dialog(dialog), m_next(next) {}
        void OnLogLine(const std::string& text) override;
        void OnLogCleared() override;
        void OnSupervisorEvent(SupervisorEvent event, const std::string& path) override;
        void OnOperationStarted(std::uint8_t command, bool chained) override;
        void OnOperationEnded(const OperationEnd& end) override;
        void OnImageLoad(LoadResult result) override;
        void OnDeviceNotOpenable(const std::string& path, const std::string& reason,
                                 bool inUse) override;

    private:
        CLoaderDialog& m_dialog;
        IOperationObserver* m_next;
    };

    CQtPoster m_poster{*this};
    std::unique_ptr<CEndWatcher> m_endWatcher;
    CFileDialogChooser* m_fileDialog = nullptr;  // the chooser, when it is the file dialog
    std::unique_ptr<QSettings> m_settings;
    QStringList m_recent;
    QMenu* m_recentMenu = nullptr;
    int m_attentionRequests = 0;
    // The template's size in pixels for the font, the window's smallest.
    QSize m_templateSize;
    // Each control's place in the template, in pixels.
    std::vector<std::pair<QWidget*, QRect>> m_templateRects;
    bool m_operationOut = false;  // the end watcher saw an operator's operation start
    std::unique_ptr<IFileChooser> m_chooser;
    std::array<QPushButton*, std::size(ALL_BUTTONS)> m_buttons{};
    QPlainTextEdit* m_log = nullptr;
    QProgressBar* m_progress = nullptr;
    // The log exactly as the core gave it: the pane shows it with CR LF as line breaks.
    std::string m_logText;
    int m_progressMin = 0;
    int m_progressMax = 100;
    int m_progressPos = 0;
    int m_progressStep = 10;
    std::map<unsigned, QTimer*> m_timers;
    // The core asked to close: nothing is left to protect.
    bool m_closingForCore = false;
    // The question before closing, while it is open.
    QPointer<QMessageBox> m_closeQuestion;
    // Last: destroyed first, in the destructor, while everything it may call is still here.
    std::unique_ptr<CQuorlanDlg> m_core;
};

}  // namespace brenvo::ui::qt
