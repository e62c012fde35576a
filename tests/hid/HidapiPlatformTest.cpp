#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "DeviceLock.h"
#include "HidLink.h"
#include "HidapiPlatform.h"
#include "NodeIdentity.h"
#include "UsbPort.h"

// Counts hidapi's library-wide teardowns, passing each on to hidapi.
static int g_hidExits = 0;
extern "C" int hid_exit(void) {
    ++g_hidExits;
    using Exit = int (*)();
    static const Exit real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "hid_exit"));
    return real();
}

// A device that hidapi never opened, at one path: its reads hand out the reports a test queued,
// as hidapi hands them (the data bytes, as many as the report held). Every other call passes on
// to hidapi.
namespace scripted {
std::mutex g_mutex;
std::string g_path;
std::deque<std::vector<unsigned char>> g_reports;
int g_storage = 0;
hid_device* const DEVICE = reinterpret_cast<hid_device*>(&g_storage);

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace scripted

extern "C" hid_device* hid_open_path(const char* path) {
    {
        std::lock_guard lock(scripted::g_mutex);
        if (!scripted::g_path.empty() && scripted::g_path == path) {
            return scripted::DEVICE;
        }
    }
    static const auto real = scripted::Real<hid_device* (*)(const char*)>("hid_open_path");
    return real(path);
}

extern "C" int hid_read_timeout(hid_device* device, unsigned char* data, size_t length,
                                int milliseconds) {
    if (device == scripted::DEVICE) {
        std::lock_guard lock(scripted::g_mutex);
        if (scripted::g_reports.empty()) {
            return 0;
        }
        const std::vector<unsigned char> report = std::move(scripted::g_reports.front());
        scripted::g_reports.pop_front();
        const std::size_t count = std::min(length, report.size());
        std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(count), data);
        return static_cast<int>(count);
    }
    static const auto real =
        scripted::Real<int (*)(hid_device*, unsigned char*, size_t, int)>("hid_read_timeout");
    return real(device, data, length, milliseconds);
}

extern "C" void hid_close(hid_device* device) {
    if (device == scripted::DEVICE) {
        return;
    }
    static const auto real = scripted::Real<void (*)(hid_device*)>("hid_close");
    real(device);
}

namespace brenvo::hid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t VID = 0x04D8;
constexpr std::uint16_t APP = 0xF343;
constexpr std::uint16_t BOOT = 0x003C;

bool DevicePresent(IHidPlatform& platform) {
    for (const auto& info : platform.Enumerate()) {
        if (info.vendorId == VID && (info.productId == APP || info.productId == BOOT)) {
            return true;
        }
    }
    return false;
}

// Removal notices as a receiver hears them, for a test to wait on.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> notices;

    RemovalReceiver Receiver() {
        return [this](unsigned code, const std::string& path) {
            std::lock_guard lock(mutex);
            notices.emplace_back(code, path);
            changed.notify_all();
        };
    }
    // Waits until `count` notices came (the watcher looks every 200 ms; the bound is for a busy
    // machine, only a notice that never comes reaches it).
    std::vector<std::pair<unsigned, std::string>> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return notices.size() >= count; });
        return notices;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return notices.size();
    }
};

// A directory standing in for /dev, with regular files for the hidraw nodes: the watcher only
// lists names and identities, never opens them.
class DeviceDirectory : public ::testing::Test {
protected:
    DeviceDirectory()
        : directory(fs::temp_directory_path() /
                    ("brenvo-dev-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    ~DeviceDirectory() override { fs::remove_all(directory); }

    std::string Node(const std::string& name) const { return (directory / name).string(); }
    void Create(const std::string& name) const { std::ofstream(directory / name).put('\0'); }
    // A new node under the old name in one step, as when the kernel hands a reused hidraw number
    // to another device between two looks: the new file exists before the old is unlinked, so
    // its inode cannot be the old one's.
    void Recreate(const std::string& name) const {
        Create(name + ".new");
        fs::rename(directory / (name + ".new"), directory / name);
    }
    std::shared_ptr<IHidPlatform> PollingPlatform() const {
        return MakeHidapiPlatform({directory.string(), /*preferUdev=*/false});
    }

    const fs::path directory;
};

TEST_F(DeviceDirectory, WithoutTheDeviceEveryCallBehavesAndAFailedSearchSubscribesNothing) {
    Create("hidraw3");
    auto platform = PollingPlatform();
    if (DevicePresent(*platform)) {
        GTEST_SKIP() << "a Brenvo device is plugged in; this test is about a machine without one";
    }
    CHidLink link(platform);
    Heard searched;
    EXPECT_FALSE(link.Open(VID, APP, searched.Receiver()));
    EXPECT_FALSE(link.Open(VID, BOOT, nullptr));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(link.LastOpenFailure().path.empty()) << "nothing matched, nothing refused";
    std::uint8_t report[64];
    EXPECT_EQ(link.ReadReport(report), 0);
    const std::uint8_t frame[] = {1, 5, 0xA5, 0x50, 4};
    link.WriteReports(frame, sizeof frame);
    link.Close();

    // Another receiver shows that the watcher runs and reports; the failed search's hears none.
    Heard other;
    const std::uint64_t token = platform->Subscribe(other.Receiver());
    EXPECT_NE(token, 0u);
    fs::remove(directory / "hidraw3");
    EXPECT_EQ(other.WaitFor(1).size(), 1u);
    EXPECT_EQ(searched.Count(), 0u) << "a search that found nothing keeps no receiver";
    platform->Unsubscribe(token);
    EXPECT_TRUE(platform->RemovalNoticeFailure().empty());
}

TEST_F(DeviceDirectory, OpenSaysWhyANodeCannotBeOpened) {
    auto platform = PollingPlatform();
    HidOpenFailure failure;
    EXPECT_EQ(platform->Open(Node("hidraw9"), &failure), nullptr);
    EXPECT_EQ(failure.reason, "No such file or directory");
    EXPECT_FALSE(failure.inUse);

    Create("hidraw3");  // opens, but is no device
    failure = {};
    EXPECT_EQ(platform->Open(Node("hidraw3"), &failure), nullptr);
    EXPECT_EQ(failure.reason, "not a device node");
    EXPECT_FALSE(failure.inUse);
    EXPECT_EQ(platform->Open(Node("hidraw3"), nullptr), nullptr) << "the reason is optional";
}

TEST_F(DeviceDirectory, OpenOfANodeWithoutAccessSaysPermissionDenied) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser opens any node, so access cannot be refused here";
    }
    auto platform = PollingPlatform();
    HidOpenFailure failure;
    Create("hidraw4");
    fs::permissions(directory / "hidraw4", fs::perms::none);
    EXPECT_EQ(platform->Open(Node("hidraw4"), &failure), nullptr);
    EXPECT_EQ(failure.reason, "Permission denied");
    EXPECT_FALSE(failure.inUse);
}

// The node's lock comes before anything else: a node another loader holds is refused as held,
// not probed ("not a device node" is what this stand-in would otherwise give), and an open that
// fails lets the lock go again.
TEST_F(DeviceDirectory, OpenTakesTheNodesLockFirst) {
    auto platform = PollingPlatform();
    Create("hidraw5");
    platform::CDeviceLock::Attempt other = platform::CDeviceLock::Acquire(Node("hidraw5"));
    ASSERT_NE(other.lock, nullptr) << other.refusal;

    HidOpenFailure failure;
    EXPECT_EQ(platform->Open(Node("hidraw5"), &failure), nullptr);
    EXPECT_TRUE(failure.inUse);
    EXPECT_EQ(failure.reason,
              "this loader itself still holds it: an earlier connection to it has not let go yet")
        << "the holder is this test's own process";

    other.lock.reset();
    failure = {};
    EXPECT_EQ(platform->Open(Node("hidraw5"), &failure), nullptr);
    EXPECT_EQ(failure.reason, "not a device node");
    EXPECT_FALSE(failure.inUse);
    EXPECT_NE(platform::CDeviceLock::Acquire(Node("hidraw5")).lock, nullptr)
        << "the failed open let the lock go";
}

// The port is written as other USB tools write it, or not at all: a half-read attribute must not
// become a port that another device might match.
TEST(UsbPort, NameIsBusDashDevpathOrNothing) {
    const struct {
        const char* busnum;
        const char* devpath;
        const char* port;
    } cases[] = {
        {"1", "2", "1-2"},          // on the root hub's port 2
        {"3", "1.4.2", "3-1.4.2"},  // behind two hubs
        {"12", "10", "12-10"},     {"", "2", ""},   {"1", "", ""},     {"x", "2", ""},
        {"1", "2.", ""},           {"1", ".2", ""}, {"1", "1..2", ""}, {"1", "2-3", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbPortName(c.busnum, c.devpath), c.port) << c.busnum << " " << c.devpath;
    }
    EXPECT_EQ(UsbPortReader().PortOf("/dev/hidraw-not-there"), "") << "no node, no port";
}

TEST(Hidapi, AShortReportIsGivenAsLongAsItCame) {
    // /dev/null is a character device that opens for reading and writing, as a hidraw node does;
    // behind it hidapi's reads are the scripted ones.
    const std::string path = "/dev/null";
    {
        std::lock_guard lock(scripted::g_mutex);
        scripted::g_path = path;
        scripted::g_reports = {std::vector<unsigned char>(10, 0x5A),
                               std::vector<unsigned char>(64, 0xA5)};
    }
    auto platform = MakeHidapiPlatform();
    HidOpenFailure failure;
    const std::shared_ptr<IHidDevice> device = platform->Open(path, &failure);
    ASSERT_NE(device, nullptr) << failure.reason;
    std::uint8_t data[64];
    std::fill(std::begin(data), std::end(data), std::uint8_t{0xEE});
    EXPECT_EQ(device->ReadReport(data, 10ms), 10);
    EXPECT_EQ(std::count(data, data + 10, std::uint8_t{0x5A}), 10);
    EXPECT_EQ(std::count(data + 10, std::end(data), std::uint8_t{0xEE}), 54)
        << "the bytes the report did not hold are left alone, not made zeros";
    EXPECT_EQ(device->ReadReport(data, 10ms), 64);
    EXPECT_EQ(std::count(std::begin(data), std::end(data), std::uint8_t{0xA5}), 64);
    EXPECT_EQ(device->ReadReport(data, 10ms), 0) << "nothing more came";
    std::lock_guard lock(scripted::g_mutex);
    scripted::g_path.clear();
}

TEST(Hidapi, TheLibraryIsTornDownOnceTheLastPlatformIsGone) {
    const int exitsBefore = g_hidExits;
    auto first = MakeHidapiPlatform();
    auto second = MakeHidapiPlatform();
    ASSERT_TRUE(first->IsAvailable());
    first.reset();
    EXPECT_EQ(g_hidExits, exitsBefore) << "hidapi's state is the process's, not one platform's";
    EXPECT_TRUE(second->IsAvailable());
    second->Enumerate();
    second.reset();
    EXPECT_EQ(g_hidExits, exitsBefore + 1);
}

TEST_F(DeviceDirectory, WithoutUdevRemovalsAreSeenByWatchingTheDeviceDirectory) {
    Create("hidraw3");
    Create("hidraw4");
    Create("tty0");
    auto platform = PollingPlatform();
    Heard heard;
    const std::uint64_t token = platform->Subscribe(heard.Receiver());
    fs::remove(directory / "hidraw4");
    fs::remove(directory / "tty0");
    const auto seen = heard.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u) << "only the hidraw node that went away";
    EXPECT_EQ(seen[0], std::make_pair(DEVICE_REMOVE_COMPLETE, Node("hidraw4")));

    platform->Unsubscribe(token);
    fs::remove(directory / "hidraw3");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(heard.Count(), 1u) << "nothing after Unsubscribe";
}

TEST_F(DeviceDirectory, ANodeNumberReusedBetweenTwoLooksIsStillARemoval) {
    Create("hidraw3");
    auto platform = PollingPlatform();
    Heard heard;
    platform->Subscribe(heard.Receiver());
    Recreate("hidraw3");
    const auto seen = heard.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u) << "the node under that name is another one now";
    EXPECT_EQ(seen[0].second, Node("hidraw3"));
}

TEST_F(DeviceDirectory, ALateRemovalIsDroppedOnlyWhileTheOpenedNodeIsStillThere) {
    Create("hidraw3");
    const std::string node = Node("hidraw3");
    OpenedNodes opened;
    EXPECT_TRUE(opened.RemovalConcernsCurrentNode(node)) << "nothing was opened there";
    opened.Remember(node, *IdentityOf(node));
    EXPECT_FALSE(opened.RemovalConcernsCurrentNode(node))
        << "the opened node is still there: the removal is about an earlier one";
    Recreate("hidraw3");
    EXPECT_TRUE(opened.RemovalConcernsCurrentNode(node)) << "the opened node was replaced";
    opened.Remember(node, *IdentityOf(node));
    fs::remove(directory / "hidraw3");
    EXPECT_TRUE(opened.RemovalConcernsCurrentNode(node)) << "the opened node is gone";
}

TEST_F(DeviceDirectory, AWatcherThatCannotGoOnSaysSo) {
    auto nowhere = MakeHidapiPlatform({Node("missing"), /*preferUdev=*/false});
    CHidLink link(nowhere);
    EXPECT_TRUE(link.RemovalNoticeFailure().empty()) << "no notices asked for yet";
    nowhere->Subscribe([](unsigned, const std::string&) {});
    EXPECT_NE(link.RemovalNoticeFailure().find("cannot list " + Node("missing")), std::string::npos)
        << link.RemovalNoticeFailure();

    Create("hidraw3");
    auto platform = PollingPlatform();
    Heard heard;
    platform->Subscribe(heard.Receiver());
    const fs::path moved = directory.string() + ".moved";
    fs::rename(directory, moved);
    for (int i = 0; i < 250 && platform->RemovalNoticeFailure().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    fs::rename(moved, directory);
    EXPECT_NE(platform->RemovalNoticeFailure().find("cannot list"), std::string::npos);
    EXPECT_EQ(heard.Count(), 0u) << "a directory that cannot be listed tells of no removal";
}

// Sends SIGUSR1 to every other thread of the process: the watcher's poll() returns EINTR.
void InterruptOtherThreads() {
    const long self = ::syscall(SYS_gettid);
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const long tid = std::stol(task.path().filename().string());
        if (tid != self) {
            ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
        }
    }
}

TEST_F(DeviceDirectory, ASignalDoesNotEndTheWatcher) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, &previous);
    Create("hidraw3");
    auto platform = PollingPlatform();
    Heard heard;
    platform->Subscribe(heard.Receiver());
    for (int i = 0; i < 5; ++i) {
        InterruptOtherThreads();
        std::this_thread::sleep_for(20ms);
    }
    fs::remove(directory / "hidraw3");
    EXPECT_EQ(heard.WaitFor(1).size(), 1u)
        << "the watcher still runs after its wait was interrupted";
    platform.reset();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(Hidapi, RealDeviceAnswersTheOpen) {
    if (std::getenv("BRENVO_HARDWARE_TESTS") == nullptr) {
        GTEST_SKIP() << "needs a Brenvo device plugged in; set BRENVO_HARDWARE_TESTS=1 to run it";
    }
    auto platform = MakeHidapiPlatform();
    ASSERT_TRUE(platform->IsAvailable());
    CHidLink link(platform);
    const bool opened = link.Open(VID, BOOT, nullptr) || link.Open(VID, APP, nullptr);
    ASSERT_TRUE(opened) << "no Brenvo device found (is the udev rule installed?)";
    EXPECT_FALSE(link.LastMatchedPath().empty());
    link.Close();
}

}  // namespace
}  // namespace brenvo::hid
