#include "HidDll.h"

namespace brenvo::hid::win32 {
namespace {

template <typename Function>
bool Find(HMODULE module, const char* name, Function& function) {
    // GetProcAddress gives a generic function pointer; the cast back to the call's own type is
    // how run-time linking works.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

}  // namespace

std::shared_ptr<CHidDll> CHidDll::Load() {
    // From the system folder only, never from beside the program or the current folder.
    const HMODULE module = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return nullptr;
    }
    std::shared_ptr<CHidDll> dll(new CHidDll);
    dll->m_module = module;
    if (!Find(module, "HidD_GetHidGuid", dll->GetHidGuid) ||
        !Find(module, "HidD_GetAttributes", dll->GetAttributes) ||
        !Find(module, "HidD_GetProductString", dll->GetProductString) ||
        !Find(module, "HidD_GetSerialNumberString", dll->GetSerialNumberString) ||
        !Find(module, "HidD_GetPreparsedData", dll->GetPreparsedData) ||
        !Find(module, "HidD_FreePreparsedData", dll->FreePreparsedData) ||
        !Find(module, "HidP_GetCaps", dll->GetCaps)) {
        return nullptr;
    }
    return dll;
}

CHidDll::~CHidDll() {
    if (m_module != nullptr) {
        FreeLibrary(m_module);
    }
}

}  // namespace brenvo::hid::win32
