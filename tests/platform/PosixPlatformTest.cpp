// The platform seams against the real system: signals sent to a process, a pipe whose reader has
// gone, a lock held by another process that dies, and a temporary file at exit(). Each case runs
// in a child process, so what it installs or sends never touches the test runner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "DeviceLock.h"
#include "Interruption.h"
#include "TempFile.h"

namespace brenvo::platform {
namespace {

// Runs `body` in a child and gives its wait status; the child exits with what `body` returns.
template <class Body>
int InChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(Interruption, StopSignalsSetTheFlagAndEndNothing) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = InChild([signal] {
            const std::atomic<bool>& interrupted = InstallInterruptHandlers();
            if (interrupted.load()) {
                return 2;
            }
            ::kill(::getpid(), signal);
            return interrupted.load() ? 0 : 1;
        });
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal) << " ended the process";
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signal) << " did not set the flag";
    }
}

TEST(Interruption, AWriteToAGoneReaderFailsInsteadOfEndingTheProcess) {
    const int status = InChild([] {
        InstallInterruptHandlers();
        int fds[2];
        if (::pipe(fds) != 0) {
            return 3;
        }
        ::close(fds[0]);
        const ssize_t wrote = ::write(fds[1], "x", 1);
        return wrote < 0 && errno == EPIPE ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DeviceLock, AnotherProcessIsNamedAndItsDeathReleasesTheLock) {
    const std::string key = "/dev/hidraw-posix-" + std::to_string(std::random_device{}());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        const CDeviceLock::Attempt attempt = CDeviceLock::Acquire(key);
        const char flag = attempt.lock ? 'y' : 'n';
        (void)!::write(ready[1], &flag, 1);
        ::pause();  // until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char flag = 0;
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(flag, 'y') << "the child took the lock";

    const CDeviceLock::Attempt refused = CDeviceLock::Acquire(key);
    EXPECT_EQ(refused.lock, nullptr);
    EXPECT_TRUE(refused.held);
    EXPECT_EQ(refused.holderPid, holder);
    EXPECT_EQ(refused.refusal,
              "another loader is using it (process " + std::to_string(holder) + ")");

    // Killed without a chance to let go: the system releases the lock with the process.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    const CDeviceLock::Attempt taken = CDeviceLock::Acquire(key);
    EXPECT_NE(taken.lock, nullptr) << taken.refusal;
}

TEST(TempFile, ExitRemovesTheFilesStillAlive) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string error;
        // Deliberately never destroyed: only the exit handler can remove it.
        CTempFile* file =
            CTempFile::Create(std::filesystem::temp_directory_path(), "brenvo-exit-", ".tmp", error)
                .release();
        const std::string path = file != nullptr ? file->Path().string() : "";
        (void)!::write(channel[1], path.data(), path.size());
        ::close(channel[1]);
        std::exit(0);
    }
    ::close(channel[1]);
    std::string path;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        path.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace brenvo::platform
