// The system's headers first, then ours: none of our names may be one of the macros that
// <windows.h> and <dbt.h> define (WM_USER, DBT_*, min, max, ...), or this file does not compile.
// Where our constants stand for the system's values, they must also equal them.
#include <windows.h>

#include <dbt.h>

#include <algorithm>

#include "Clock.h"
#include "DeviceFlash.h"
#include "DeviceFrames.h"
#include "DeviceLock.h"
#include "FileChooser.h"
#include "FileNames.h"
#include "HidLink.h"
#include "HidPlatform.h"
#include "ImageFile.h"
#include "IntelHex.h"
#include "InterfaceList.h"
#include "Interruption.h"
#include "LoaderEngine.h"
#include "LoaderView.h"
#include "LogTexts.h"
#include "MemoryHidPlatform.h"
#include "NoticeQueue.h"
#include "NoticeTarget.h"
#include "OperationObserver.h"
#include "Protocol.h"
#include "QuorlanDlg.h"
#include "RemovalSubscribers.h"
#include "SimConfig.h"
#include "SimDevice.h"
#include "TempFile.h"
#include "Terminal.h"
#include "TraceSink.h"
#include "UiPoster.h"
#include "UtcTime.h"
#include "WriteAll.h"

namespace brenvo {

static_assert(LOADER_MESSAGE_BASE == WM_USER);
static_assert(ui::DEVICE_TYPE_INTERFACE == DBT_DEVTYP_DEVICEINTERFACE);
static_assert(ui::DEVICE_ARRIVAL == DBT_DEVICEARRIVAL);
static_assert(hid::DEVICE_QUERY_REMOVE == DBT_DEVICEQUERYREMOVE);
static_assert(hid::DEVICE_QUERY_REMOVE_FAILED == DBT_DEVICEQUERYREMOVEFAILED);
static_assert(hid::DEVICE_REMOVE_PENDING == DBT_DEVICEREMOVEPENDING);
static_assert(hid::DEVICE_REMOVE_COMPLETE == DBT_DEVICEREMOVECOMPLETE);
static_assert(hid::DEVICE_TYPE_SPECIFIC == DBT_DEVICETYPESPECIFIC);
// NOMINMAX holds: std::min is the function, not the macro.
static_assert(std::min(1, 2) == 1 && std::max(1, 2) == 2);

}  // namespace brenvo
