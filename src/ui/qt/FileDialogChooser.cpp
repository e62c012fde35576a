#include "FileDialogChooser.h"

#include <QFile>
#include <QFileDialog>

namespace brenvo::ui::qt {

std::optional<std::string> CFileDialogChooser::ChooseImageFile() {
    const QString path = QFileDialog::getOpenFileName(m_parent, QString(), m_startFolder,
                                                      QStringLiteral("Firmware image (*.bin)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // The image reader opens the path with the C library: give it the file system's own bytes.
    return QFile::encodeName(path).toStdString();
}

}  // namespace brenvo::ui::qt
