// The child on POSIX: fork and execve, its standard output and error through two pipes read line by
// line on threads of their own, its standard input /dev/null.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <thread>

#include "Interruption.h"

#include "ChildProcess.h"

extern char** environ;

namespace brenvo::flash {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT_POLL = 10ms;

// Reads `fd` to its end and passes each line on; a last line without its end is passed on too.
void ReadLines(int fd, bool fromStderr, const ChildLineSink& sink) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            sink(fromStderr, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {
        sink(fromStderr, pending);
    }
    ::close(fd);
}

class PosixChild final : public IChildProcess {
public:
    PosixChild(pid_t pid, int outFd, int errFd, ChildLineSink sink)
        : m_pid(pid),
          m_sink(std::move(sink)),
          m_out([this, outFd] { ReadLines(outFd, false, m_sink); }),
          m_err([this, errFd] { ReadLines(errFd, true, m_sink); }) {}

    ~PosixChild() override {
        Stop();
        while (!Poll()) {
            std::this_thread::sleep_for(WAIT_POLL);
        }
    }

    std::optional<ChildEnd> Poll() override {
        if (m_end) {
            return m_end;
        }
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done != m_pid) {
            if (m_stopAskedAt && !m_killed &&
                std::chrono::steady_clock::now() - *m_stopAskedAt >= CHILD_STOP_GRACE) {
                ::kill(m_pid, SIGKILL);
                m_killed = true;
            }
            return std::nullopt;
        }
        // Its output ends with it (nothing else holds the pipes): the rest is read now.
        JoinReaders();
        ChildEnd end;
        end.exited = WIFEXITED(status);
        end.code = end.exited ? WEXITSTATUS(status) : 0;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        end.killedAfterStop = m_killed && end.signal == SIGKILL;
        m_end = end;
        return m_end;
    }

    void Stop() override {
        if (!m_end && !m_stopAskedAt) {
            m_stopAskedAt = std::chrono::steady_clock::now();
            ::kill(m_pid, SIGTERM);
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

    pid_t m_pid;
    ChildLineSink m_sink;
    std::thread m_out;
    std::thread m_err;
    std::optional<ChildEnd> m_end;
    std::optional<std::chrono::steady_clock::time_point> m_stopAskedAt;
    bool m_killed = false;
};

// The signals a run takes as a stop request (Interruption.h).
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Puts `fd` in the place of `target` for the program to come. The forked child only: nothing but
// system calls.
bool MoveFd(int fd, int target) {
    if (fd == target) {
        // dup2 would leave it as it is, close-on-exec included.
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(fd, target) == target;
}

// The forked child, up to its program. Only async-signal-safe calls: the parent has other
// threads, whose locks may have been held at the fork. Tells why it failed through `report`
// (closed by a successful exec) and ends.
[[noreturn]] void BecomeChild(const char* program, char* const* argv, pid_t parent, int outFd,
                              int errFd, int report) {
#ifdef __linux__
    // A parent killed outright cannot stop its children: the system does, with the same request.
    // A parent that ended before this took effect has already handed the child to another; then
    // the child is not started at all.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        ::_exit(platform::INTERRUPTED_EXIT_CODE);
    }
#else
    (void)parent;
#endif
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || !MoveFd(null, STDIN_FILENO) || !MoveFd(outFd, STDOUT_FILENO) ||
        !MoveFd(errFd, STDERR_FILENO)) {
        const int why = errno;
        (void)!::write(report, &why, sizeof why);
        ::_exit(127);
    }
    // The stop signals stay blocked across the exec: the program unblocks them once its handlers
    // are in place, and a stop sent meanwhile waits for them.
    ::execve(program, argv, environ);
    const int why = errno;
    (void)!::write(report, &why, sizeof why);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error) {
    int out[2];
    int err[2];
    int report[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return nullptr;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        return nullptr;
    }

    // Everything the forked child needs is made before the fork: after it, it may not allocate.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Blocked in this thread around the fork, so that the child starts with them blocked; a stop
    // request that reaches this process meanwhile waits here for the few instructions it takes.
    const sigset_t stopSignals = StopSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        BecomeChild(program.c_str(), argv.data(), parent, out[1], err[1], report[1]);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    int why = 0;
    ssize_t got = 0;
    if (pid > 0) {
        // Nothing comes when the exec succeeded: the pipe closes with it.
        while ((got = ::read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    if (pid < 0 || got > 0) {
        error = std::strerror(pid < 0 ? forkError : why);
        if (pid > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(out[0]);
        ::close(err[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, out[0], err[0], std::move(sink));
}

}  // namespace brenvo::flash
