#include "LoaderDialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <string>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "FileDialogChooser.h"
#include "LogTexts.h"

namespace brenvo::ui::qt {
namespace {

// The main dialog's template: client area and controls in dialog units, in tab order.
constexpr int DIALOG_WIDTH = 202;
constexpr int DIALOG_HEIGHT = 215;

struct ButtonTemplate {
    Button button;
    int x, y, width, height;
    const char* objectName;
    const char* description;  // for assistive technology
};
struct BoxTemplate {
    int x, y, width, height;
};
// The buttons before the progress bar and the log pane in the tab order, then the rest.
constexpr ButtonTemplate LEADING_BUTTONS[] = {
    {Button::LOAD_FILE, 10, 7, 185, 14, "loadFileButton",
     "Choose the firmware image to program into the device"},
    {Button::RUN_APP, 9, 188, 186, 14, "runAppButton",
     "Leave the bootloader and start the firmware on the device"},
};
constexpr BoxTemplate PROGRESS_BOX{10, 60, 185, 8};
constexpr BoxTemplate LOG_BOX{10, 80, 185, 106};
constexpr ButtonTemplate TRAILING_BUTTONS[] = {
    {Button::ERASE_PROGRAM_VERIFY, 10, 26, 185, 16, "eraseProgramVerifyButton",
     "Erase the device's flash, program the loaded image and verify it, in one go"},
    {Button::FIRMWARE_VERSION, 11, 7, 86, 14, "firmwareVersionButton",
     "Ask the bootloader for its version"},
    {Button::ERASE, 11, 45, 60, 12, "eraseButton", "Erase the device's application flash"},
    {Button::PROGRAM, 75, 44, 58, 12, "programButton",
     "Program the loaded image into the device's flash"},
    {Button::VERIFY, 135, 44, 60, 12, "verifyButton",
     "Compare the device's flash with the loaded image by their CRC"},
};

using Handler = void (CQuorlanDlg::*)();
constexpr Handler HANDLERS[] = {&CQuorlanDlg::OnProgram,        &CQuorlanDlg::OnLoadFile,
                                &CQuorlanDlg::OnErase,          &CQuorlanDlg::OnVerify,
                                &CQuorlanDlg::OnRunApp,         &CQuorlanDlg::OnEraseProgramVerify,
                                &CQuorlanDlg::OnFirmwareVersion};

// The log as the pane shows it: the core ends its lines with CR LF; the pane breaks lines there.
QString DisplayText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

CLoaderDialog::CLoaderDialog(std::shared_ptr<hid::IHidPlatform> platform,
                             LoaderDialogOptions options, QWidget* parent)
    : QDialog(parent), m_chooser(std::move(options.chooser)) {
    m_settings = options.settingsFile.isEmpty()
                     ? std::make_unique<QSettings>()
                     : std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
    if (!m_chooser) {
        auto fileDialog = std::make_unique<CFileDialogChooser>(this, options.imageFolder);
        m_fileDialog = fileDialog.get();
        m_chooser = std::move(fileDialog);
    }
    setWindowTitle(QString::fromUtf8(WINDOW_CAPTION));
    CreateControls();
    LoadSettings();
    m_endWatcher = std::make_unique<CEndWatcher>(*this, options.observer);
    IClock& clock = options.clock != nullptr ? *options.clock : SystemClock();
    m_core = std::make_unique<CQuorlanDlg>(std::move(platform), *this, m_poster, clock,
                                           m_endWatcher.get());
    m_core->SetPort(std::move(options.port));
    m_core->SetRunLog(options.runLog);
    m_core->OnInitDialog();
}

CLoaderDialog::~CLoaderDialog() {
    // The core stops the worker and ends the removal notices; what they posted before that is
    // dropped with this object.
    m_core.reset();
}

void CLoaderDialog::CreateControls() {
    const DialogBaseUnits units = MeasureBaseUnits(font());
    m_templateSize = QSize(DialogX(units, DIALOG_WIDTH), DialogY(units, DIALOG_HEIGHT));
    setMinimumSize(m_templateSize);
    resize(m_templateSize);
    setSizeGripEnabled(true);
    setAcceptDrops(true);

    // Widgets are created in tab order: Qt's focus chain follows creation.
    const auto place = [&](QWidget* widget, int x, int y, int width, int height) {
        const QRect rect = DialogRect(units, x, y, width, height);
        widget->setGeometry(rect);
        m_templateRects.emplace_back(widget, rect);
    };
    const auto addButton = [&](const ButtonTemplate& t) {
        const QString caption = QString::fromUtf8(ButtonCaption(t.button));
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromUtf8(t.objectName));
        button->setProperty("controlId", ControlId(t.button));
        button->setAccessibleName(caption);
        button->setAccessibleDescription(QString::fromUtf8(t.description));
        place(button, t.x, t.y, t.width, t.height);
        const Handler handler = HANDLERS[Index(t.button)];
        connect(button, &QPushButton::clicked, this, [this, handler] {
            if (m_core) {
                (m_core.get()->*handler)();
            }
        });
        m_buttons[Index(t.button)] = button;
    };
    for (const ButtonTemplate& t : LEADING_BUTTONS) {
        addButton(t);
    }

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setProperty("controlId", IDC_PROGRESS);
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setAccessibleDescription(
        QStringLiteral("How far the search for the device or the running operation has come"));
    place(m_progress, PROGRESS_BOX.x, PROGRESS_BOX.y, PROGRESS_BOX.width, PROGRESS_BOX.height);
    m_progress->setTextVisible(false);
    m_progress->setFocusPolicy(Qt::NoFocus);
    ShowProgress();

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("logPane"));
    m_log->setProperty("controlId", IDC_LOG);
    m_log->setAccessibleName(QStringLiteral("Log"));
    m_log->setAccessibleDescription(
        QStringLiteral("What the loader did and what the device answered, newest line last"));
    place(m_log, LOG_BOX.x, LOG_BOX.y, LOG_BOX.width, LOG_BOX.height);
    m_log->setReadOnly(true);
    // A tab stop like the buttons, read with the keyboard; Tab moves on, Enter is the dialog's.
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_log->setFocusPolicy(Qt::StrongFocus);
    m_log->setTabChangesFocus(true);
    m_log->setAcceptDrops(false);  // a file dropped on the log is the window's
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_log->setUndoRedoEnabled(false);

    for (const ButtonTemplate& t : TRAILING_BUTTONS) {
        addButton(t);
    }
    ButtonWidget(Button::ERASE_PROGRAM_VERIFY)->setDefault(true);

    setContextMenuPolicy(Qt::ActionsContextMenu);
    m_recentMenu = new QMenu(QStringLiteral("Recent images"), this);
    m_recentMenu->setObjectName(QStringLiteral("recentImagesMenu"));
    m_recentMenu->menuAction()->setObjectName(QStringLiteral("recentImagesAction"));
    addAction(m_recentMenu->menuAction());
}

void CLoaderDialog::LayOut() {
    // The log takes what the window has beyond the template; Run Application stays below it.
    const int wider = std::max(0, width() - m_templateSize.width());
    const int taller = std::max(0, height() - m_templateSize.height());
    for (const auto& [widget, rect] : m_templateRects) {
        QRect placed = rect;
        if (widget == m_log) {
            placed.adjust(0, 0, wider, taller);
        } else if (widget == m_progress) {
            placed.adjust(0, 0, wider, 0);
        } else if (widget == ButtonWidget(Button::RUN_APP)) {
            placed.translate(0, taller);
        }
        widget->setGeometry(placed);
    }
}

void CLoaderDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void CLoaderDialog::LoadSettings() {
    m_recent = m_settings->value(QString::fromUtf8(SETTINGS_RECENT_IMAGES)).toStringList();
    m_recent.removeAll(QString());
    while (m_recent.size() > RECENT_IMAGES_KEPT) {
        m_recent.removeLast();
    }
    const QString folder = m_settings->value(QString::fromUtf8(SETTINGS_LAST_FOLDER)).toString();
    if (m_fileDialog != nullptr && !folder.isEmpty() && QDir(folder).exists()) {
        m_fileDialog->SetStartFolder(folder);
    }
    ShowRecentImages();
}

void CLoaderDialog::ShowRecentImages() {
    m_recentMenu->clear();
    for (const QString& path : m_recent) {
        QAction* item = m_recentMenu->addAction(path);
        connect(item, &QAction::triggered, this, [this, path] {
            if (m_core) {
                m_core->OnLoadFileFrom(QFile::encodeName(path).toStdString());
            }
        });
    }
    m_recentMenu->menuAction()->setEnabled(!m_recent.isEmpty());
}

void CLoaderDialog::ImageLoaded(const std::string& path) {
    const QFileInfo image(QFile::decodeName(QByteArray::fromStdString(path)));
    const QString full = image.absoluteFilePath();
    m_recent.removeAll(full);
    m_recent.prepend(full);
    while (m_recent.size() > RECENT_IMAGES_KEPT) {
        m_recent.removeLast();
    }
    m_settings->setValue(QString::fromUtf8(SETTINGS_RECENT_IMAGES), m_recent);
    m_settings->setValue(QString::fromUtf8(SETTINGS_LAST_FOLDER), image.absolutePath());
    m_settings->sync();
    if (m_fileDialog != nullptr) {
        m_fileDialog->SetStartFolder(image.absolutePath());
    }
    ShowRecentImages();
}

namespace {

// The local files a drag carries (none for a drag of text, or of a web page's links).
QList<QUrl> DraggedFiles(const QMimeData* data) {
    QList<QUrl> files;
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            files.push_back(url);
        }
    }
    return files;
}

// A dropped file's name as the system's bytes, as the loader takes every path. toLocalFile()
// decodes the URL's path as UTF-8 and puts replacement characters where a name is not, naming a
// file that is not there; the bytes come from the path's percent-encoding instead.
std::string LocalFileName(const QUrl& url) {
    if (!url.host().isEmpty()) {
        return QFile::encodeName(url.toLocalFile()).toStdString();  // a network share: //host/path
    }
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

void CLoaderDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Several files are taken too, so that the drop can say why none is loaded.
    if (!DraggedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CLoaderDialog::dropEvent(QDropEvent* event) {
    const QList<QUrl> files = DraggedFiles(event->mimeData());
    if (files.isEmpty() || !m_core) {
        return;
    }
    event->acceptProposedAction();
    if (files.size() > 1) {
        m_core->AppendLog(TEXT_FILES_REFUSED_SEVERAL);
        return;
    }
    // Whether it may be loaded now, and the line when not, are the core's to say.
    m_core->OnLoadFileFrom(LocalFileName(files.front()));
}

void CLoaderDialog::OperationEnded() {
    if (!isActiveWindow()) {
        ++m_attentionRequests;
        QApplication::alert(this);
    }
}

void CLoaderDialog::CEndWatcher::OnLogLine(const std::string& text) {
    if (m_next != nullptr) {
        m_next->OnLogLine(text);
    }
}
void CLoaderDialog::CEndWatcher::OnLogCleared() {
    if (m_next != nullptr) {
        m_next->OnLogCleared();
    }
}
void CLoaderDialog::CEndWatcher::OnSupervisorEvent(SupervisorEvent event, const std::string& path) {
    if (event == SupervisorEvent::CONNECTED) {
        // The buttons have just come on: the keyboard starts at the first of them, as a dialog
        // starts at its first tab stop, unless the operator has put it on a button already.
        QWidget* focus = m_dialog.focusWidget();
        if (focus == nullptr || focus == m_dialog.m_log || !focus->isEnabled()) {
            m_dialog.ButtonWidget(Button::LOAD_FILE)->setFocus(Qt::OtherFocusReason);
        }
    }
    if (m_next != nullptr) {
        m_next->OnSupervisorEvent(event, path);
    }
}
void CLoaderDialog::CEndWatcher::OnOperationStarted(std::uint8_t command, bool chained) {
    // The supervisor's own requests are no operation of the operator's.
    m_dialog.m_operationOut = m_dialog.m_core && m_dialog.m_core->IsOperationRunning();
    if (m_next != nullptr) {
        m_next->OnOperationStarted(command, chained);
    }
}
void CLoaderDialog::CEndWatcher::OnOperationEnded(const OperationEnd& end) {
    if (m_next != nullptr) {
        m_next->OnOperationEnded(end);
    }
    // A chain's step that goes on is no end yet.
    if (m_dialog.m_operationOut && m_dialog.m_core && !m_dialog.m_core->IsChainActive()) {
        m_dialog.m_operationOut = false;
        m_dialog.OperationEnded();
    }
}
void CLoaderDialog::CEndWatcher::OnImageLoad(LoadResult result) {
    if (m_next != nullptr) {
        m_next->OnImageLoad(result);
    }
}
void CLoaderDialog::CEndWatcher::OnDeviceNotOpenable(const std::string& path,
                                                     const std::string& reason, bool inUse) {
    if (m_next != nullptr) {
        m_next->OnDeviceNotOpenable(path, reason, inUse);
    }
}

void CLoaderDialog::EnableButton(Button button, bool enabled) {
    ButtonWidget(button)->setEnabled(enabled);
}

bool CLoaderDialog::IsButtonEnabled(Button button) const {
    // The button's own state, as the core set it, whatever the state of the window around it.
    return !ButtonWidget(button)->testAttribute(Qt::WA_ForceDisabled);
}

void CLoaderDialog::ShowButton(Button button, bool visible) {
    ButtonWidget(button)->setVisible(visible);
}

void CLoaderDialog::SetLogText(const std::string& text) {
    // The supervisor gives the pane back its own text at every tick: leave the pane (and where
    // the operator scrolled it) alone then.
    if (text == m_logText) {
        return;
    }
    m_logText = text;
    m_log->setPlainText(DisplayText(m_logText));
}

std::string CLoaderDialog::GetLogText() const {
    return m_logText;
}

void CLoaderDialog::SetLogCaret(std::size_t position) {
    std::size_t end = std::min(position, m_logText.size());
    // A position between CR and LF is the end of that line in the pane.
    if (end > 0 && end < m_logText.size() && m_logText[end - 1] == '\r' && m_logText[end] == '\n') {
        --end;
    }
    const int last = m_log->document()->characterCount() - 1;
    const int at = std::min(static_cast<int>(DisplayText(m_logText.substr(0, end)).size()), last);
    QTextCursor cursor = m_log->textCursor();
    cursor.setPosition(at);
    m_log->setTextCursor(cursor);
    m_log->ensureCursorVisible();
}

void CLoaderDialog::ShowProgress() {
    // A bar with an empty range would turn into Qt's busy indicator, which the core never asks
    // for: it stays at its minimum instead.
    if (m_progressMax > m_progressMin) {
        m_progress->setRange(m_progressMin, m_progressMax);
        m_progress->setValue(std::clamp(m_progressPos, m_progressMin, m_progressMax));
    } else {
        m_progress->setRange(m_progressMin, m_progressMin + 1);
        m_progress->setValue(m_progressMin);
    }
}

void CLoaderDialog::SetProgressRange(int minimum, int maximum) {
    m_progressMin = minimum;
    m_progressMax = maximum;
    ShowProgress();
}

void CLoaderDialog::SetProgressPos(int position) {
    m_progressPos = position;
    ShowProgress();
}

void CLoaderDialog::SetProgressStep(int step) {
    m_progressStep = step;
}

void CLoaderDialog::StepProgress() {
    m_progressPos = StepWithWrap(m_progressPos, m_progressStep, m_progressMin, m_progressMax);
    ShowProgress();
}

void CLoaderDialog::StartTimer(unsigned id, std::chrono::milliseconds period) {
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (m_core) {
                m_core->OnTimer(id);
            }
        });
    }
    timer->start(period);
}

void CLoaderDialog::AddMenuItem(unsigned id, const std::string& text) {
    // Linux and macOS give an application no say in the window manager's menu of its window, so
    // the item goes to the window's context menu. (On Windows the loader's window is the Win32
    // one, src/ui/win32, with the item in its system menu.)
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    auto* item = new QAction(QString::fromUtf8(text), this);
    item->setObjectName(QStringLiteral("aboutAction"));
    connect(item, &QAction::triggered, this, [this, id] {
        if (m_core) {
            m_core->OnSysCommand(id);
        }
    });
    addAction(item);
}

void CLoaderDialog::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CLoaderDialog::CloseWindow() {
    m_closingForCore = true;
    if (m_closeQuestion) {
        m_closeQuestion->reject();  // nothing is left to ask about
    }
    close();
}

void CLoaderDialog::reject() {
    if (!m_closingForCore && m_core && m_core->IsOperationRunning()) {
        QMessageBox question(QMessageBox::Warning, windowTitle(),
                             QStringLiteral("An operation is running. Closing now may leave the "
                                            "device half programmed.\n\nClose anyway?"),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setObjectName(QStringLiteral("closeQuestion"));
        question.setDefaultButton(QMessageBox::No);
        question.setEscapeButton(QMessageBox::No);
        m_closeQuestion = &question;
        // The operation may end, or the device go, while the question is open: it is asked about
        // what was running when it was put.
        const int answer = question.exec();
        m_closeQuestion = nullptr;
        if (answer != QMessageBox::Yes || m_closingForCore) {
            return;
        }
    }
    QDialog::reject();
}

void CLoaderDialog::customEvent(QEvent* event) {
    if (event->type() == CNoticeEvent::Type()) {
        if (m_core) {
            static_cast<const CNoticeEvent*>(event)->DeliverTo(*m_core);
        }
        return;
    }
    QDialog::customEvent(event);
}

}  // namespace brenvo::ui::qt
