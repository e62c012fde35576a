// The child on Windows: CreateProcessW with a command line quoted so that the child's C runtime
// splits it back into the arguments given, its standard output and error through two pipes, its
// standard input the NUL device.
//
// Only those three handles reach the child: they are made inheritable just for the start, under a
// lock, and named in the start's handle list, so that a child started at the same time on another
// thread never holds this child's pipes open (its reader would then wait for that other child's
// end). Each child sits in a job of its own that ends it when the job's handle closes, so that no
// child outlives a parent that dies.
//
// Stopping: before the child runs, an event named for its process id is made (win32/StopEvent.h);
// its interruption handler watches it, and Stop sets it, which the child takes as a stop request
// (as SIGTERM on POSIX), so it still writes its report, console or none. Ctrl-C typed at the
// console reaches the children as well as the parent (they share its console and process group),
// and closing the console reaches every process on it. A child that has not ended within a grace
// after the request, or whose event could not be made, is ended.
#include <windows.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Interruption.h"
#include "win32/StopEvent.h"
#include "win32/SystemErrorText.h"

namespace brenvo::flash {
namespace {

// How long a child that was asked to stop may take to write its report before it is ended.
constexpr auto STOP_GRACE_MS =
    static_cast<DWORD>(std::chrono::milliseconds(CHILD_STOP_GRACE).count());

// Closes a handle once, at the end of its scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        Reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    ~Handle() { Reset(); }

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void Reset(HANDLE handle = nullptr) {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

std::string LastError() {
    return win32::SystemErrorText(GetLastError());
}

// Serialises the starts: between making the child's handles inheritable and closing them again,
// no other start may run (where the system ignores the handle list, it would inherit them too).
std::mutex g_startMutex;

// Reads `pipe` to its end and passes each line on (without its "\r\n" or "\n"); a last line
// without its end is passed on too.
void ReadLines(HANDLE pipe, bool fromStderr, const ChildLineSink& sink) {
    std::string pending;
    char buffer[4096];
    const auto pass = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        sink(fromStderr, line);
    };
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            break;  // ERROR_BROKEN_PIPE: every writer has closed its end
        }
        pending.append(buffer, got);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            pass(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {
        pass(pending);
    }
}

class Win32Child final : public IChildProcess {
public:
    Win32Child(Handle process, Handle stopEvent, Handle job, Handle outRead, Handle errRead,
               ChildLineSink sink)
        : m_process(std::move(process)),
          m_stopEvent(std::move(stopEvent)),
          m_job(std::move(job)),
          m_outRead(std::move(outRead)),
          m_errRead(std::move(errRead)),
          m_sink(std::move(sink)),
          m_out([this] { ReadLines(m_outRead.Get(), false, m_sink); }),
          m_err([this] { ReadLines(m_errRead.Get(), true, m_sink); }) {}

    ~Win32Child() override {
        if (!m_end) {
            Stop();
            if (WaitForSingleObject(m_process.Get(), STOP_GRACE_MS) != WAIT_OBJECT_0) {
                TerminateProcess(m_process.Get(), platform::INTERRUPTED_EXIT_CODE);
                WaitForSingleObject(m_process.Get(), INFINITE);
            }
        }
        JoinReaders();
    }

    std::optional<ChildEnd> Poll() override {
        if (m_end) {
            return m_end;
        }
        if (WaitForSingleObject(m_process.Get(), 0) != WAIT_OBJECT_0) {
            if (m_stopAsked && GetTickCount64() - m_stopAskedAt > STOP_GRACE_MS) {
                m_killed = TerminateProcess(m_process.Get(), platform::INTERRUPTED_EXIT_CODE) != 0;
            }
            return std::nullopt;
        }
        // Its output ends with it, unless a process it started itself still holds the pipes;
        // those belong to the child's job and end with it.
        m_job.Reset();
        JoinReaders();
        DWORD code = 0;
        GetExitCodeProcess(m_process.Get(), &code);
        // Windows has no signals: an exit code is all a process leaves, whatever ended it.
        m_end = ChildEnd{true, static_cast<int>(code), 0, m_killed};
        return m_end;
    }

    void Stop() override {
        if (m_end || m_stopAsked) {
            return;
        }
        m_stopAsked = true;
        m_stopAskedAt = GetTickCount64();
        if (!m_stopEvent || !SetEvent(m_stopEvent.Get())) {
            // It cannot be asked, so it is ended.
            TerminateProcess(m_process.Get(), platform::INTERRUPTED_EXIT_CODE);
        }
    }

private:
    void JoinReaders() {
        if (m_out.joinable()) {
            m_out.join();
        }
        if (m_err.joinable()) {
            m_err.join();
        }
    }

    Handle m_process;
    Handle m_stopEvent;
    Handle m_job;
    Handle m_outRead;
    Handle m_errRead;
    ChildLineSink m_sink;
    std::thread m_out;
    std::thread m_err;
    std::optional<ChildEnd> m_end;
    bool m_stopAsked = false;
    ULONGLONG m_stopAskedAt = 0;
    bool m_killed = false;  // ended for not stopping in time
};

// A pipe whose read end stays with this process and whose write end is inheritable.
bool MakePipe(Handle& read, Handle& write, std::string& error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &inheritable, 0)) {
        error = "cannot make a pipe: " + LastError();
        return false;
    }
    read.Reset(r);
    write.Reset(w);
    if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) {
        error = "cannot make a pipe: " + LastError();
        return false;
    }
    return true;
}

// A job that ends its processes when its last handle closes; none where the system refuses one
// (the child then runs without that guard).
Handle MakeJob() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return {};
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        return {};
    }
    return job;
}

}  // namespace

std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error) {
    std::lock_guard lock(g_startMutex);
    Handle outRead;
    Handle outWrite;
    Handle errRead;
    Handle errWrite;
    if (!MakePipe(outRead, outWrite, error) || !MakePipe(errRead, errWrite, error)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
    if (!input) {
        error = "cannot open NUL: " + LastError();
        return nullptr;
    }

    HANDLE inherited[] = {input.Get(), outWrite.Get(), errWrite.Get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        error = "cannot prepare the start: " + LastError();
        return nullptr;
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } listGuard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        error = "cannot prepare the start: " + LastError();
        return nullptr;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = outWrite.Get();
    startup.StartupInfo.hStdError = errWrite.Get();
    startup.lpAttributeList = attributes;

    // Without a console of its own to share, the child gets none rather than a window.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (GetConsoleWindow() == nullptr) {
        flags |= CREATE_NO_WINDOW;
    }
    const std::wstring application = win32::WideFromUtf8(program);
    std::wstring commandLine = win32::WideFromUtf8(WindowsCommandLine(program, args));
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
        error = LastError();
        return nullptr;
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    Handle job = MakeJob();
    if (job && !AssignProcessToJobObject(job.Get(), process.Get())) {
        job.Reset();
    }
    // Made before it runs, so that it finds the event when it installs its handlers.
    Handle stopEvent(CreateEventW(
        nullptr, TRUE, FALSE, platform::win32::StopEventName(GetProcessId(process.Get())).c_str()));
    ResumeThread(thread.Get());
    // The child holds its own copies now: with these closed, its pipes end when it does.
    input.Reset();
    outWrite.Reset();
    errWrite.Reset();
    return std::make_unique<Win32Child>(std::move(process), std::move(stopEvent), std::move(job),
                                        std::move(outRead), std::move(errRead), std::move(sink));
}

}  // namespace brenvo::flash
