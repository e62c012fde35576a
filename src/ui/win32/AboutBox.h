// The About box: the program's name and version and what it is based on, with an OK button, made
// from its template in the program's resources.
#pragma once

#include <windows.h>

namespace brenvo::ui::win32 {

class CAboutBox {
public:
    // Runs the box modally over `owner` until OK, Escape or its close box.
    static void Run(HWND owner);

private:
    static INT_PTR CALLBACK Procedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace brenvo::ui::win32
