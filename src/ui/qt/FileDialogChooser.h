// The operator's choice of an image file, through the platform's file dialog.
#pragma once

#include <QString>

#include "FileChooser.h"

class QWidget;

namespace brenvo::ui::qt {

class CFileDialogChooser final : public IFileChooser {
public:
    // `parent` (may be null) is the window the dialog is modal to; `startFolder` (may be empty for
    // the dialog's own choice) is where it opens.
    CFileDialogChooser(QWidget* parent, QString startFolder)
        : m_parent(parent), m_startFolder(std::move(startFolder)) {}

    // Modal: one existing "*.bin" image or "*.hex" Intel HEX file, or nothing when the operator
    // cancels.
    std::optional<std::string> ChooseImageFile() override;

    void SetStartFolder(QString folder) { m_startFolder = std::move(folder); }

private:
    QWidget* m_parent;
    QString m_startFolder;
};

}  // namespace brenvo::ui::qt
