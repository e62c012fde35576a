/*
 * Spawns the program with its standard output and error on pipes, and gives each pipe a reader
 * thread that cuts the bytes into lines for the sink. The polling thread reaps the child with
 * waitpid and joins both readers before it hands out the end, so the last lines reach the sink
 * first. Once the end is stored, later polls return it, and no signal or wait uses the process id
 * again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ChildProcess.h"

extern char** environ;

namespace brenvo::flash {
namespace {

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
        // One read can hold several lines or part of one: "ab\ncd" passes on "ab" and keeps "cd"
        // until more bytes or the end come.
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
        // A child not yet reaped is asked to stop and waited for, so it does not stay a zombie.
        // The readers are joined last, since destroying a joinable std::thread ends the program.
        if (!m_end) {
            Stop();
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        JoinReaders();
    }

    std::optional<ChildEnd> Poll() override {
        if (m_end) {
            return m_end;
        }
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done != m_pid) {
            return std::nullopt;
        }
        // Its output ends with it (nothing else holds the pipes): the rest is read now.
        JoinReaders();
        ChildEnd end;
        end.exited = WIFEXITED(status);
        end.code = end.exited ? WEXITSTATUS(status) : 0;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m_end = end;
        return m_end;
    }

    void Stop() override {
        if (!m_end) {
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
    // Declared before the threads, since members are initialised in this order and the readers use
    // the sink at once.
    ChildLineSink m_sink;
    std::thread m_out;
    std::thread m_err;
    std::optional<ChildEnd> m_end;
};

}  // namespace

std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these pipe ends out of other children started meanwhile: an inherited
    // write end would hold back the end of file the readers wait for. The duplicates made by dup2
    // stay open in the child.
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns its error number rather than setting errno. The parent's write ends are
    // closed by now either way, or the readers would not see the output end.
    if (failed != 0) {
        error = std::strerror(failed);
        ::close(out[0]);
        ::close(err[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, out[0], err[0], std::move(sink));
}

}  // namespace brenvo::flash
