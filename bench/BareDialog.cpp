// The yardstick for brenvo-bench-ui: a bare QDialog with the loader window's controls at the same
// places and nothing behind them. Prints "shown" when it is first drawn, then waits to be ended.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>

#include "DialogUnits.h"

namespace {

// The constructor lays out all controls once, in units measured from the dialog's own font, and
// the event override then reports the first paint on stdout. UiBench starts this program through a
// pipe and times it until that line arrives.
class BareDialog final : public QDialog {
public:
    BareDialog() {
        using brenvo::ui::qt::DialogRect;
        const auto units = brenvo::ui::qt::MeasureBaseUnits(font());
        setWindowTitle(QStringLiteral("Brenvo Loader Version 1.2"));
        setFixedSize(DialogRect(units, 0, 0, 202, 215).size());
        AddButton("Load File", DialogRect(units, 10, 7, 185, 14));
        AddButton("Run Application", DialogRect(units, 9, 188, 186, 14));
        auto* progress = new QProgressBar(this);
        progress->setGeometry(DialogRect(units, 10, 60, 185, 8));
        progress->setTextVisible(false);
        auto* log = new QPlainTextEdit(this);
        log->setGeometry(DialogRect(units, 10, 80, 185, 106));
        log->setReadOnly(true);
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        AddButton("Erase-Program-Verify", DialogRect(units, 10, 26, 185, 16))->setDefault(true);
        // It spans 11 to 97 across and 7 to 21 down, inside Load File's 10 to 195, so showing it
        // would cover part of that button.
        AddButton("Firmware Version", DialogRect(units, 11, 7, 86, 14))->hide();
        AddButton("Erase", DialogRect(units, 11, 45, 60, 12));
        AddButton("Program", DialogRect(units, 75, 44, 58, 12));
        AddButton("Verify", DialogRect(units, 135, 44, 60, 12));
    }

protected:
    bool event(QEvent* event) override {
        // Later repaints find the flag set, so the line is printed once per run.
        if (event->type() == QEvent::Paint && !m_shown) {
            m_shown = true;
            std::printf("shown\n");
            // Piped stdout is normally block-buffered; without the flush the line would stay here
            // while the dialog runs.
            std::fflush(stdout);
        }
        return QDialog::event(event);
    }

private:
    // The dialog is the button's parent and deletes it; callers only borrow the pointer.
    QPushButton* AddButton(const char* caption, const QRect& geometry) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setGeometry(geometry);
        return button;
    }
    bool m_shown = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareDialog dialog;
    return dialog.exec();
}
