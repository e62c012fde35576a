/*
 * Builds the dialog once, in its constructor, at a fixed size measured from its own font; the
 * dialog owns the child widgets and deletes them with itself.
 */
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"
#include "QuorlanDlg.h"

namespace brenvo::ui::qt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(ABOUT_CAPTION));
    const DialogBaseUnits units = MeasureBaseUnits(font());
    // An average letter width of 7 and a line height of 16 give 411 by 110 pixels.
    setFixedSize(DialogX(units, 235), DialogY(units, 55));

    auto* name = new QLabel(QString::fromUtf8(ABOUT_LINE_1), this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setGeometry(DialogRect(units, 15, 14, 119, 8));
    auto* basis = new QLabel(QString::fromUtf8(ABOUT_LINE_2), this);
    basis->setObjectName(QStringLiteral("aboutBasis"));
    basis->setGeometry(DialogRect(units, 15, 30, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(DialogRect(units, 178, 7, 50, 16));
    ok->setDefault(true);
    // Ends the exec() in which ShowAbout waits.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace brenvo::ui::qt
