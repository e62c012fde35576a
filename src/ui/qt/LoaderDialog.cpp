#include "LoaderDialog.h"

#include <QAction>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "FileDialogChooser.h"

namespace brenvo::ui::qt {
namespace {

// The main dialog's template: client area and controls in dialog units, in tab order.
constexpr int DIALOG_WIDTH = 202;
constexpr int DIALOG_HEIGHT = 215;

struct ButtonTemplate {
    Button button;
    int x, y, width, height;
    const char* objectName;
};
struct BoxTemplate {
    int x, y, width, height;
};
// The buttons before the progress bar and the log pane in the tab order, then the rest.
constexpr ButtonTemplate LEADING_BUTTONS[] = {
    {Button::LOAD_FILE, 10, 7, 185, 14, "loadFileButton"},
    {Button::RUN_APP, 9, 188, 186, 14, "runAppButton"},
};
constexpr BoxTemplate PROGRESS_BOX{10, 60, 185, 8};
constexpr BoxTemplate LOG_BOX{10, 80, 185, 106};
constexpr ButtonTemplate TRAILING_BUTTONS[] = {
    {Button::ERASE_PROGRAM_VERIFY, 10, 26, 185, 16, "eraseProgramVerifyButton"},
    {Button::FIRMWARE_VERSION, 11, 7, 86, 14, "firmwareVersionButton"},
    {Button::ERASE, 11, 45, 60, 12, "eraseButton"},
    {Button::PROGRAM, 75, 44, 58, 12, "programButton"},
    {Button::VERIFY, 135, 44, 60, 12, "verifyButton"},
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
    if (!m_chooser) {
        m_chooser = std::make_unique<CFileDialogChooser>(this, options.imageFolder);
    }
    setWindowTitle(QString::fromUtf8(WINDOW_CAPTION));
    CreateControls();
    IClock& clock = options.clock != nullptr ? *options.clock : SystemClock();
    m_core = std::make_unique<CQuorlanDlg>(std::move(platform), *this, m_poster, clock,
                                           options.observer);
    m_core->SetPort(std::move(options.port));
    m_core->OnInitDialog();
}

CLoaderDialog::~CLoaderDialog() {
    // The core stops the worker and ends the removal notices; what they posted before that is
    // dropped with this object.
    m_core.reset();
}

void CLoaderDialog::CreateControls() {
    const DialogBaseUnits units = MeasureBaseUnits(font());
    setFixedSize(DialogX(units, DIALOG_WIDTH), DialogY(units, DIALOG_HEIGHT));

    // Widgets are created in tab order: Qt's focus chain follows creation.
    const auto addButton = [&](const ButtonTemplate& t) {
        auto* button = new QPushButton(QString::fromUtf8(ButtonCaption(t.button)), this);
        button->setObjectName(QString::fromUtf8(t.objectName));
        button->setProperty("controlId", ControlId(t.button));
        button->setGeometry(DialogRect(units, t.x, t.y, t.width, t.height));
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
    m_progress->setGeometry(
        DialogRect(units, PROGRESS_BOX.x, PROGRESS_BOX.y, PROGRESS_BOX.width, PROGRESS_BOX.height));
    m_progress->setTextVisible(false);
    m_progress->setFocusPolicy(Qt::NoFocus);
    ShowProgress();

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("logPane"));
    m_log->setProperty("controlId", IDC_LOG);
    m_log->setGeometry(DialogRect(units, LOG_BOX.x, LOG_BOX.y, LOG_BOX.width, LOG_BOX.height));
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_log->setUndoRedoEnabled(false);

    for (const ButtonTemplate& t : TRAILING_BUTTONS) {
        addButton(t);
    }
    ButtonWidget(Button::ERASE_PROGRAM_VERIFY)->setDefault(true);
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
#ifdef Q_OS_WIN
    // On Windows the item belongs in the window's system menu, behind a separator; choosing it
    // arrives as WM_SYSCOMMAND with its id (see nativeEvent).
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const std::wstring wide = QString::fromUtf8(text).toStdWString();
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, id, wide.c_str());
    }
    return;
#endif
    // Linux and macOS give an application no say in the window manager's menu of its window, so
    // the item goes to the window's context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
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

#ifdef Q_OS_WIN
bool CLoaderDialog::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && m_core &&
        m_core->OnSysCommand(static_cast<unsigned>(msg->wParam))) {
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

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
