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
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "DeviceLock.h"
#include "Interruption.h"
#include "LogFile.h"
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

// The folders a run makes are its user's alone, its file too, and a link planted under the name
// it would take leads nowhere: the file it points to stays as it was.
TEST(LogFile, PrivateFoldersAndFileAndNoPlantedLinkFollowed) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("brenvo-posix-logs-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path logs = folder / "state" / "brenvo-loader" / "logs";
    const auto at = std::chrono::system_clock::now();
    std::ofstream(folder / "target") << "someone else's";
    ::umask(022);  // a folder made the plain way would be 0755

    std::string error;
    fs::create_directories(logs);
    fs::create_symlink(folder / "target", logs / LogFileName("brenvo-flash", at, ::getpid()));
    std::unique_ptr<CLogFile> file = CLogFile::Create(logs, "brenvo-flash", at, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->Path(), logs / LogFileName("brenvo-flash", at, ::getpid(), 2));
    ASSERT_TRUE(file->Append("mine\n"));
    std::ifstream target(folder / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "someone else's");
    EXPECT_EQ(fs::status(file->Path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Every folder it makes, the parents too, whatever the umask would give.
    const fs::path made = folder / "new" / "deeper" / "logs";
    ASSERT_NE(CLogFile::Create(made, "brenvo-loader", at, error), nullptr) << error;
    for (const fs::path& each : {made, made.parent_path(), made.parent_path().parent_path()}) {
        EXPECT_EQ(fs::status(each).permissions() & fs::perms::all, fs::perms::owner_all) << each;
    }
    file.reset();
    fs::remove_all(folder);
}

// XDG_STATE_HOME when it is an absolute path; else (unset, empty, relative) ~/.local/state.
TEST(LogFile, TheStateFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* name;
        const char* state;  // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"absolute", "/var/state-of-mine", "/var/state-of-mine/brenvo-loader/logs"},
        {"unset", nullptr, "/home/someone/.local/state/brenvo-loader/logs"},
        {"empty", "", "/home/someone/.local/state/brenvo-loader/logs"},
        {"relative", "state", "/home/someone/.local/state/brenvo-loader/logs"},
    };
    for (const Case& c : cases) {
        // In a child: the environment of the test runner stays as it is.
        const int status = InChild([&] {
            ::setenv("HOME", "/home/someone", 1);
            if (c.state != nullptr) {
                ::setenv("XDG_STATE_HOME", c.state, 1);
            } else {
                ::unsetenv("XDG_STATE_HOME");
            }
            return DefaultLogDirectory() == std::filesystem::path(c.expected) ? 0 : 1;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    }
}

}  // namespace
}  // namespace brenvo::platform
