#include "InterfaceSearch.h"

#include <setupapi.h>

#include <cstdint>

namespace brenvo::hid::win32 {

InterfaceSearch SearchInterfaces(const GUID& interfaceClass) {
    InterfaceSearch search;
    const HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        search.error = GetLastError();
        return search;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data);
         ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;  // gone between the two calls
        }
        // The detail is a header followed by the path; the vector keeps it aligned for it.
        std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &device)) {
            search.found.push_back({detail->DevicePath, device.DevInst});
        }
    }
    // The walk ends when there is no interface at `index`; any other reason is an error.
    if (const DWORD ended = GetLastError(); ended != ERROR_NO_MORE_ITEMS) {
        search.error = ended;
    }
    SetupDiDestroyDeviceInfoList(set);
    return search;
}

}  // namespace brenvo::hid::win32
