// The About box: the program's name and version and what it is based on, with an OK button.
#pragma once

#include <QDialog>

namespace brenvo::ui::qt {

class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace brenvo::ui::qt
