// The lock is a named mutex in the Global\ namespace, which every session and user sees: its
// existence is the lock (not its ownership, which is per thread and recursive, so one thread could
// take it twice). The object lives as long as a handle to it does, so the system releases the lock
// when the holder's last handle closes, however the process ends. A loader of another user finds
// the object and may not open it: access denied, which is refused as held too.
//
// A refused loader's own handle keeps the object alive for the moment until it closes it again;
// a third loader trying in exactly that moment is refused as well, and may try again.
#include "DeviceLock.h"

#include <windows.h>

#include <cstring>
#include <filesystem>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {
namespace {

using win32::SystemErrorText;
using win32::Utf8FromWide;
using win32::WideFromUtf8;

constexpr const wchar_t* GLOBAL_NAMESPACE = L"Global\\";
constexpr const wchar_t* SESSION_NAMESPACE = L"Local\\";
constexpr const char* NOTE_SUFFIX = "-holder";

// Where the holder's process id is noted: a small named mapping beside the mutex. Making one in
// Global\ from a desktop session needs a privilege (SeCreateGlobalPrivilege) that administrators
// and services have and users do not, so it falls back to the session's own namespace: a loader
// refused from another session then finds no note and names no process. Null when neither could
// be made; the lock holds all the same.
HANDLE NoteHolder(const std::wstring& name) {
    for (const wchar_t* space : {GLOBAL_NAMESPACE, SESSION_NAMESPACE}) {
        const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(DWORD), (space + name).c_str());
        if (mapping == nullptr) {
            continue;
        }
        if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
            const DWORD pid = GetCurrentProcessId();
            std::memcpy(view, &pid, sizeof pid);
            UnmapViewOfFile(view);
            return mapping;
        }
        CloseHandle(mapping);
    }
    return nullptr;
}

// The process id the holder noted; 0 when there is no note this process can read.
long NotedHolder(const std::wstring& name) {
    for (const wchar_t* space : {GLOBAL_NAMESPACE, SESSION_NAMESPACE}) {
        const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, (space + name).c_str());
        if (mapping == nullptr) {
            continue;
        }
        DWORD pid = 0;
        if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
            std::memcpy(&pid, view, sizeof pid);
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
        if (pid != 0) {
            return static_cast<long>(pid);
        }
    }
    return 0;
}

// The program of process `pid` ("brenvo-flash"); empty when it cannot be asked.
std::string ProgramOf(long pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return {};
    }
    wchar_t image[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH + 1;
    const bool known = QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    CloseHandle(process);
    return known ? Utf8FromWide(std::filesystem::path(image).stem().c_str()) : std::string();
}

}  // namespace

struct CDeviceLock::Hold {
    Hold(HANDLE lockObject, HANDLE holderNote) : mutex(lockObject), note(holderNote) {}
    ~Hold() {
        if (note != nullptr) {
            CloseHandle(note);
        }
        CloseHandle(mutex);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const HANDLE mutex;
    const HANDLE note;
};

long ThisProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

CDeviceLock::CDeviceLock(std::unique_ptr<Hold> hold) : m_hold(std::move(hold)) {}

CDeviceLock::~CDeviceLock() = default;

CDeviceLock::Attempt CDeviceLock::Acquire(const std::string& device) {
    Attempt attempt;
    const std::string name = DeviceLockObjectName(device);
    const std::wstring wide = WideFromUtf8(name);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, (GLOBAL_NAMESPACE + wide).c_str());
    const DWORD error = GetLastError();
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
        const HANDLE note = NoteHolder(WideFromUtf8(name + NOTE_SUFFIX));
        attempt.lock.reset(new CDeviceLock(std::make_unique<Hold>(mutex, note)));
        return attempt;
    }
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
    if (mutex == nullptr && error != ERROR_ACCESS_DENIED) {
        attempt.refusal = "its lock cannot be made: " + SystemErrorText(error);
        return attempt;
    }
    attempt.held = true;
    attempt.holderPid = NotedHolder(WideFromUtf8(name + NOTE_SUFFIX));
    if (attempt.holderPid > 0) {
        attempt.holderName = ProgramOf(attempt.holderPid);
    }
    attempt.refusal = SystemHeldRefusal(attempt.holderPid, attempt.holderName);
    return attempt;
}

}  // namespace brenvo::platform
