#include "OpenFileChooser.h"

#include <commdlg.h>

#include <vector>

#include "WideText.h"

namespace brenvo::ui::win32 {
namespace {

// Room for any path the file system allows, not only MAX_PATH.
constexpr std::size_t PATH_BUFFER = 32768;
// Pairs of a name and its patterns, each ending with a null, the list with one more: firmware
// images and Intel HEX files, as the Qt window offers them.
constexpr wchar_t FILTER[] = L"Firmware (*.bin *.hex)\0*.bin;*.hex\0";

}  // namespace

std::optional<std::string> COpenFileChooser::ChooseImageFile() {
    std::vector<wchar_t> path(PATH_BUFFER, L'\0');
    const std::wstring folder = Widen(m_startFolder);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_owner;
    dialog.lpstrFilter = FILTER;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // The program's working folder stays where it was, whatever folder the operator visits.
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                   OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    if (!GetOpenFileNameW(&dialog)) {
        return std::nullopt;  // cancelled, or the dialog failed: nothing was chosen either way
    }
    return Narrow(path.data());
}

}  // namespace brenvo::ui::win32
