// The platform seams against the real system: signals sent to a process, a pipe whose reader has
// gone, a device lock held by another process (of another user, one that dies, through another
// path), and a temporary file at exit(). Each case runs
// in a child process, so what it installs or sends never touches the test runner.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A folder of FIFOs standing in for device nodes: flock works on any inode, and a FIFO opens
// without a peer just as a node opens without I/O.
class LockNodes : public ::testing::Test {
protected:
    LockNodes()
        : folder(std::filesystem::temp_directory_path() /
                 ("brenvo-lock-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Others may reach the nodes: the test across users opens them as nobody.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
    }
    ~LockNodes() override { std::filesystem::remove_all(folder); }

    std::string Node(const char* name, mode_t mode = 0666) const {
        const std::string path = (folder / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << "past the umask";
        return path;
    }

    const std::filesystem::path folder;
};

// Runs `body` in a child that keeps running until killed; gives the child once `body` has
// answered on the pipe ('y' when it holds what it should).
template <class Body>
pid_t HolderChild(Body body, char& answer) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const auto held = body();  // kept until the child dies
        const char flag = held ? 'y' : 'n';
        (void)!::write(ready[1], &flag, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    answer = 0;
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    return child;
}

TEST_F(LockNodes, AnotherProcessIsNamedAndItsDeathReleasesTheLock) {
    const std::string node = Node("hidraw1");
    char answer = 0;
    const pid_t holder = HolderChild([&] { return CDeviceLock::Acquire(node).lock; }, answer);
    ASSERT_EQ(answer, 'y') << "the child took the lock";

    const CDeviceLock::Attempt refused = CDeviceLock::Acquire(node);
    EXPECT_EQ(refused.lock, nullptr);
    EXPECT_TRUE(refused.held);
    EXPECT_EQ(refused.holderPid, holder) << "named from /proc/locks, not this process";
    // The child is a fork of this test: its program name is this one's, as the kernel cuts it.
    EXPECT_EQ(refused.holderName, "platform_posix_");
    EXPECT_EQ(refused.refusal, "another loader is using it (process " + std::to_string(holder) +
                                   ", platform_posix_)");

    // Killed without a chance to let go: the system releases the lock with the process.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    const CDeviceLock::Attempt taken = CDeviceLock::Acquire(node);
    EXPECT_NE(taken.lock, nullptr) << taken.refusal;
}

TEST_F(LockNodes, TheLockIsTheNodesWhateverPathLeadsToIt) {
    const std::string node = Node("hidraw2");
    const std::string hardLink = (folder / "by-id-link").string();
    const std::string symbolic = (folder / "by-path-link").string();
    ASSERT_EQ(::link(node.c_str(), hardLink.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::symlink(node.c_str(), symbolic.c_str()), 0) << std::strerror(errno);
    const std::string beside = Node("hidraw3");

    const CDeviceLock::Attempt held = CDeviceLock::Acquire(node);
    ASSERT_NE(held.lock, nullptr) << held.refusal;
    for (const std::string& path : {hardLink, symbolic}) {
        const CDeviceLock::Attempt other = CDeviceLock::Acquire(path);
        EXPECT_EQ(other.lock, nullptr) << path << " is the same node";
        EXPECT_TRUE(other.held) << path;
        EXPECT_EQ(other.holderPid, ::getpid()) << path;
    }
    EXPECT_NE(CDeviceLock::Acquire(beside).lock, nullptr) << "another node, another lock";
}

TEST_F(LockNodes, ANodeThatCannotBeOpenedIsRefusedInTheSystemsWords) {
    const CDeviceLock::Attempt gone = CDeviceLock::Acquire((folder / "hidraw9").string());
    EXPECT_EQ(gone.lock, nullptr);
    EXPECT_FALSE(gone.held);
    EXPECT_EQ(gone.refusal, "No such file or directory");
}

// Root holds a node and a process of another user is refused all the same, and named; a node that
// user may not open at all keeps the permission's reason, whoever holds it.
TEST_F(LockNodes, AnotherUserIsRefusedByTheHoldersLock) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to hold a lock as one user and try it as another (nobody)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user 'nobody' on this machine to try the lock as";
    }
    const std::string shared = Node("hidraw4", 0666);
    const std::string rootOnly = Node("hidraw5", 0600);
    const CDeviceLock::Attempt held = CDeviceLock::Acquire(shared);
    ASSERT_NE(held.lock, nullptr) << held.refusal;

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0) {
            ::_exit(3);
        }
        const CDeviceLock::Attempt other = CDeviceLock::Acquire(shared);
        const CDeviceLock::Attempt denied = CDeviceLock::Acquire(rootOnly);
        const std::string said = std::to_string(other.lock != nullptr) + "|" +
                                 std::to_string(other.holderPid) + "|" + other.refusal + "|" +
                                 std::to_string(denied.held) + "|" + denied.refusal;
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child could not become nobody";
    EXPECT_EQ(said, "0|" + std::to_string(::getpid()) + "|another loader is using it (process " +
                        std::to_string(::getpid()) + ", platform_posix_)|0|Permission denied");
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
