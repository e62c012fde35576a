// The About box: the program's name and version and what it is based on, with an OK button, made
// from its template in the program's resources.
#pragma once

#include <windows.h>

namespace brenvo::ui::win32 {

class CAboutBox {
public:
    // Runs the box modally over `owner` until OK, Escape or its close box, or until End.
    void Run(HWND owner);
    // Ends the box if it is open (the window it belongs to is closing).
    void End();
    // The box while it is open, null otherwise.
    HWND Handle() const { return m_box; }

private:
    static INT_PTR CALLBACK Procedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_box = nullptr;
};

}  // namespace brenvo::ui::win32
