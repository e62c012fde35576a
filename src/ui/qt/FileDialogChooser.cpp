#include "FileDialogChooser.h"

#include <QFile>
#include <QFileDialog>

namespace brenvo::ui::qt {

std::optional<std::string> CFileDialogChooser::ChooseImageFile() {
    const QString path = QFileDialog::getOpenFileName(m_parent, QString(), m_startFolder,
                                                      QStringLiteral("Firmware (*.bin *.hex)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // The image is read by the path in the file system's own bytes.
    return QFile::encodeName(path).toStdString();
}

}  // namespace brenvo::ui::qt
