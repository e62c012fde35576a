// The device interfaces of one class that are present now, as SetupAPI lists them: each one's
// path (what CreateFile opens) and the device node it belongs to (where its USB port is looked
// up). The platform's search is built on it; tests call it to see that SetupAPI's walk itself
// runs to its end without an error, on a machine with devices or without.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>

#include <string>
#include <vector>

namespace brenvo::hid::win32 {

struct PresentInterface {
    std::wstring path;
    DEVINST node = 0;
};

struct InterfaceSearch {
    std::vector<PresentInterface> found;
    // ERROR_SUCCESS when the walk ran to its end; otherwise the system's error that ended it
    // (what was found until then is kept).
    DWORD error = ERROR_SUCCESS;
};

InterfaceSearch SearchInterfaces(const GUID& interfaceClass);

}  // namespace brenvo::hid::win32
