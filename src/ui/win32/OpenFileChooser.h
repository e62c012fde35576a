// The operator's choice of an image file, through the system's Open dialog.
#pragma once

#include <string>

#include "FileChooser.h"

#include <windows.h>

namespace brenvo::ui::win32 {

class COpenFileChooser final : public IFileChooser {
public:
    // `owner` (may be null) is the window the dialog is modal to; `startFolder` (UTF-8, may be
    // empty for the dialog's own choice) is where it opens.
    COpenFileChooser(HWND owner, std::string startFolder)
        : m_owner(owner), m_startFolder(std::move(startFolder)) {}

    // Modal: one existing firmware file (".bin" image or ".hex"), as a UTF-8 path, or nothing
    // when the operator cancels.
    std::optional<std::string> ChooseImageFile() override;

private:
    HWND m_owner;
    std::string m_startFolder;
};

}  // namespace brenvo::ui::win32
