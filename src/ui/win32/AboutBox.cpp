/*
 * Runs a modal box from a resource template, with a procedure that keeps no state and leaves every
 * message but its start and its closing commands to the dialog manager.
 */
#include "AboutBox.h"

#include "Win32Resources.h"

namespace brenvo::ui::win32 {

void CAboutBox::Run(HWND owner) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX_TEMPLATE), owner,
                    &CAboutBox::Procedure, 0);
}

INT_PTR CALLBACK CAboutBox::Procedure(HWND box, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            // Escape and the close box arrive as IDCANCEL, so they end the box just as OK does.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(box, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace brenvo::ui::win32
