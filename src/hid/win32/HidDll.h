// The calls of the system's HID class library (HID.DLL) that the Win32 platform uses, looked up
// at run time: the program then starts on a system without it (and says HID support could not
// be initialised) instead of failing to load.
#pragma once

#include <windows.h>

#include <hidsdi.h>

#include <memory>

namespace brenvo::hid::win32 {

class CHidDll {
public:
    // Null when HID.DLL or one of the calls is missing.
    static std::shared_ptr<CHidDll> Load();
    ~CHidDll();
    CHidDll(const CHidDll&) = delete;
    CHidDll& operator=(const CHidDll&) = delete;

    decltype(&::HidD_GetHidGuid) GetHidGuid = nullptr;
    decltype(&::HidD_GetAttributes) GetAttributes = nullptr;
    decltype(&::HidD_GetProductString) GetProductString = nullptr;
    decltype(&::HidD_GetSerialNumberString) GetSerialNumberString = nullptr;
    // A collection's capabilities: its usage page and report lengths.
    decltype(&::HidD_GetPreparsedData) GetPreparsedData = nullptr;
    decltype(&::HidD_FreePreparsedData) FreePreparsedData = nullptr;
    decltype(&::HidP_GetCaps) GetCaps = nullptr;

private:
    CHidDll() = default;
    HMODULE m_module = nullptr;
};

}  // namespace brenvo::hid::win32
