/*
 * Drives CHidLink against an in-memory HID platform, so that report framing, device search,
 * refused opens, removal notices and locking are checked without hardware. Most cases plug
 * interfaces under a path, open the link by vendor and product id, then compare what the link
 * returns with what the platform recorded, such as written reports and open-device counts. Test
 * and link share the platform, so a test can unplug a device or block its writes while the link is
 * using it. The threaded cases check that a device replaced in the link lives on until a write
 * still inside it has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "DeviceLock.h"
#include "HidLink.h"
#include "InterfaceList.h"
#include "LockedOpen.h"
#include "MemoryHidPlatform.h"

namespace brenvo::hid {
namespace {

using Clock = std::chrono::steady_clock;

// One vendor id with two product ids: a search for APP must not match a device plugged as BOOT,
// which the failed searches below rely on.
constexpr std::uint16_t VID = 0x04D8;
constexpr std::uint16_t APP = 0xF343;
constexpr std::uint16_t BOOT = 0x003C;

// Collects removal notices in order of arrival. The receiver it hands out captures `this`, so it
// must not be called once the object is gone.
struct Notices {
    std::mutex mutex;
    std::vector<std::pair<unsigned, std::string>> seen;
    RemovalReceiver Receiver() {
        return [this](unsigned code, const std::string& path) {
            // Held while a notice is appended, so that receivers running on different threads
            // cannot corrupt the list.
            std::lock_guard lock(mutex);
            seen.emplace_back(code, path);
        };
    }
};

class Link : public ::testing::Test {
protected:
    Link() : platform(std::make_shared<CMemoryHidPlatform>()), link(platform) {}

    // Declared before `link`: members are initialised in declaration order, and `link` is
    // constructed from this pointer.
    std::shared_ptr<CMemoryHidPlatform> platform;
    CHidLink link;
    Notices notices;
};

// A written report is a zero id byte followed by 64 data bytes, the last report being filled up
// with 0xFF. The number of reports is the length divided by 64, rounded up: 1000 bytes give 15
// full reports (960 bytes) and a 16th with 40 bytes of data and 24 of padding.
TEST_F(Link, WriteReportsCutsRunsIntoPaddedReports) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::vector<std::uint8_t> run(1000);
    for (std::size_t i = 0; i < run.size(); ++i) {
        // Because 7 is odd, any 256 consecutive bytes of the run differ, so a report cut at the
        // wrong offset shows up: the second report has to begin with run[64], which is 449 mod 256
        // = 193.
        run[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    struct {
        const char* name;
        // Signed, so that a negative length can be passed; like zero, it must produce no report at
        // all.
        int length;
        std::size_t reports;
        std::size_t lastDataBytes;
    } cases[] = {
        {"nothing", 0, 0, 0},   {"negative", -5, 0, 0},
        {"one_byte", 1, 1, 1},  {"exactly_one_report", 64, 1, 64},
        {"one_past", 65, 2, 1}, {"largest_frame", 1000, 16, 40},
    };
    for (const auto& c : cases) {
        // The platform keeps adding to its record, so each case starts from an empty one to get
        // its own count.
        platform->ClearWritten("/dev/hidraw3");
        link.WriteReports(run.data(), c.length);
        const auto written = platform->Written("/dev/hidraw3");
        ASSERT_EQ(written.size(), c.reports) << c.name;
        for (std::size_t k = 0; k < written.size(); ++k) {
            ASSERT_EQ(written[k].size(), REPORT_SIZE) << c.name;
            EXPECT_EQ(written[k][0], 0) << c.name << ": report id of report " << k;
            // Only the last report may be partly filled: for length 65, report 0 carries 64 bytes,
            // and report 1 carries run[64] and then 63 bytes of 0xFF.
            const std::size_t dataBytes = k + 1 == written.size() ? c.lastDataBytes : 64;
            for (std::size_t i = 0; i < 64; ++i) {
                const std::uint8_t expected = i < dataBytes ? run[k * 64 + i] : 0xFF;
                ASSERT_EQ(written[k][1 + i], expected)
                    << c.name << ": report " << k << " byte " << i;
            }
        }
    }
}

// The device is plugged in but never opened, so an empty record shows that the link does not look
// for a device by itself when asked to write.
TEST_F(Link, NothingIsWrittenOrReadWhileClosed) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    const std::uint8_t frame[] = {1, 2, 3};
    link.WriteReports(frame, 3);
    std::uint8_t report[64];
    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0);
    // Below the 100 ms a read waits for a report: a closed link does not wait at all.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(90)) << "returns at once";
    EXPECT_TRUE(platform->Written("/dev/hidraw3").empty());
}

TEST_F(Link, ReadReportGivesAPendingReportOrWaitsOutTheTimeout) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::vector<std::uint8_t> data(64);
    data[0] = 0x01;
    data[63] = 0x04;
    // One report is queued, so the first read uses it up and the second has nothing to return but
    // the timeout.
    platform->QueueInput("/dev/hidraw3", data);
    std::uint8_t report[64] = {};
    ASSERT_EQ(link.ReadReport(report), 64);
    EXPECT_EQ(std::vector<std::uint8_t>(report, report + 64), data);

    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0) << "a silent device";
    const auto waited = Clock::now() - started;
    // The lower bound leaves a little slack under the 100 ms wait; the upper one is loose, so that
    // a busy machine does not fail the test while a read that never gives up still would.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(30)) << "and then returns";
}

TEST_F(Link, ReadReportGivesAShortReportAsLongAsItCame) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    for (std::size_t length : {std::size_t{1}, std::size_t{10}, std::size_t{63}}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) {
            data[i] = static_cast<std::uint8_t>(0x10 + i);
        }
        platform->QueueShortInput("/dev/hidraw3", data);
        std::uint8_t report[64];
        // The data runs from 0x10 to at most 0x4E, so 0xEE can only be a byte the read left alone.
        // For a report of 10 bytes, exactly 54 of them must remain.
        std::fill(std::begin(report), std::end(report), std::uint8_t{0xEE});
        ASSERT_EQ(link.ReadReport(report), length);
        EXPECT_EQ(std::vector<std::uint8_t>(report, report + length), data);
        EXPECT_EQ(std::count(report + length, std::end(report), std::uint8_t{0xEE}),
                  static_cast<std::ptrdiff_t>(64 - length))
            << "nothing is written past the report's own bytes";
    }
}

// The link still counts as open after the unplug, so a caller that loops on ReadReport keeps
// calling it. An immediate return would turn that loop into a busy one.
TEST_F(Link, ReadFromAGoneDeviceKeepsThePaceOfATimeout) {
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    platform->Unplug("/dev/hidraw3");
    std::uint8_t report[64];
    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(report), 0);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(90))
        << "no spinning on a dead handle";
    EXPECT_TRUE(link.IsOpen()) << "the link notices nothing by itself";
}

TEST_F(Link, OpenTakesTheFirstOpenableMatchInEnumerationOrder) {
    platform->Plug("/dev/hidraw0", 0x046D, 0xC077);  // a mouse
    platform->Plug("/dev/hidraw1", VID, BOOT, /*openable=*/false);
    platform->Plug("/dev/hidraw2", VID, BOOT);
    platform->Plug("/dev/hidraw3", VID, BOOT);

    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver())) << "no device has these ids";
    EXPECT_FALSE(link.IsOpen());

    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_TRUE(link.IsDevicePath("/dev/hidraw2"))
        << "the unopenable one is skipped, the later twin never opened";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw1"), 0);
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw3"), 0);

    // Open lets go of the current device whether or not the new search finds another, so a failed
    // search leaves the link closed.
    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver()));
    EXPECT_FALSE(link.IsOpen())
        << "a new search clears the flag even though the device is still there";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw2"), 0) << "the replaced device was released";
}

TEST_F(Link, OpenWithAPortLooksOnlyAtThatPort) {
    platform->Plug("/dev/hidraw1", VID, APP, /*openable=*/false, "1-1");
    platform->Plug("/dev/hidraw2", VID, APP, true, "1-2");
    platform->Plug("/dev/hidraw3", VID, BOOT, true, "");  // a port the platform cannot tell

    // With a port given, ids and port must both match. hidraw1 has the right ids and would refuse
    // to open, so the empty LastOpenFailure below shows that it was passed over and not tried.
    ASSERT_TRUE(link.Open(VID, APP, nullptr, "1-2"));
    EXPECT_TRUE(link.IsDevicePath("/dev/hidraw2"));
    EXPECT_EQ(link.LastMatchedPort(), "1-2");
    EXPECT_TRUE(link.LastOpenFailure().path.empty())
        << "the device on another port was not even tried";
    // LastSeen is not narrowed to what was asked for: the search was for APP on 1-2, yet the BOOT
    // interface with no known port is counted too.
    ASSERT_EQ(link.LastSeen().size(), 3u) << "who else is there, on any port, in either mode";

    // An unknown port does not satisfy a search pinned to one, even when the ids match; hidraw3 is
    // found only by the unpinned search at the end.
    EXPECT_FALSE(link.Open(VID, BOOT, nullptr, "1-2")) << "the bootloader is on no known port";
    EXPECT_FALSE(link.Open(VID, APP, nullptr, "1-3"));
    EXPECT_TRUE(link.LastOpenFailure().path.empty()) << "nothing on that port, nothing refused";
    EXPECT_TRUE(link.IsDevicePath("/dev/hidraw2")) << "the last matched path stays";

    ASSERT_TRUE(link.Open(VID, BOOT, nullptr));
    EXPECT_EQ(link.LastMatchedPort(), "") << "unpinned, any port (or none) will do";
}

// LastOpenFailure speaks for the latest search alone: it names the first matching device that
// refused, and is empty if nothing matched or if a later match opened.
TEST_F(Link, OpenTellsNoDeviceFromADeviceItMayNotOpen) {
    platform->Plug("/dev/hidraw1", VID, BOOT, /*openable=*/false);
    platform->Plug("/dev/hidraw2", VID, BOOT, /*openable=*/false);
    EXPECT_FALSE(link.Open(VID, APP, nullptr));
    EXPECT_TRUE(link.LastOpenFailure().path.empty()) << "none matched: nothing refused";

    EXPECT_FALSE(link.Open(VID, BOOT, nullptr));
    EXPECT_EQ(link.LastOpenFailure().path, "/dev/hidraw1") << "the first that refused";
    EXPECT_EQ(link.LastOpenFailure().reason, "Permission denied");

    // hidraw1 and hidraw2 match as well and still refuse, so the empty failure after this search
    // shows that a success clears the refusals met on the way.
    platform->Plug("/dev/hidraw3", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, nullptr));
    EXPECT_TRUE(link.LastOpenFailure().path.empty()) << "a device was opened after all";
    EXPECT_TRUE(link.LastOpenFailure().reason.empty());

    const auto listed = ListInterfaces(*platform, VID, {APP, BOOT});
    ASSERT_EQ(listed.size(), 3u) << "every matching interface, openable or not";
    EXPECT_EQ(listed[0].info.path, "/dev/hidraw1");
    EXPECT_FALSE(listed[0].openable);
    EXPECT_EQ(listed[0].failure, "Permission denied");
    EXPECT_TRUE(listed[2].openable);
    EXPECT_TRUE(listed[2].failure.empty());
    // The one open handle is the link's own, from the Open above; 2 would mean that the listing
    // had kept its trial open.
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw3"), 1) << "listing closed what it opened";
}

TEST_F(Link, UnavailablePlatformFindsNothing) {
    platform->Plug("/dev/hidraw2", VID, BOOT);
    // The plugged device would match and open, so the failure can come only from the platform
    // being unavailable.
    platform->SetAvailable(false);
    EXPECT_FALSE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_FALSE(link.IsOpen());
}

// IsDevicePath compares with the last path a search matched, not with the device now open, and
// takes a null pointer as an empty name.
TEST_F(Link, DevicePathComparison) {
    EXPECT_TRUE(link.IsDevicePath("")) << "before any match only an empty name matches";
    EXPECT_TRUE(link.IsDevicePath(nullptr));
    EXPECT_FALSE(link.IsDevicePath("/dev/hidraw2"));

    const std::string longPath =
        "\\\\?\\HID#VID_04D8&PID_003C#" + std::string(600, 'a') + "#{4d1e55b2}";
    platform->Plug(longPath, VID, BOOT);
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    std::string upper = longPath;
    for (char& c : upper) {
        // toupper is defined only for EOF and values that fit an unsigned char; the inner cast
        // keeps a negative char away from it.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(link.IsDevicePath(upper.c_str()))
        << "letter case does not matter; long paths are kept whole";
    // A leading part of the path must not match, which rules out comparing only the first
    // characters.
    EXPECT_FALSE(link.IsDevicePath(longPath.substr(0, 100).c_str()));

    link.Close();
    EXPECT_TRUE(link.IsDevicePath(longPath.c_str())) << "the path survives Close";
    EXPECT_FALSE(link.Open(VID, APP, notices.Receiver()));
    EXPECT_TRUE(link.IsDevicePath(longPath.c_str())) << "and a search that matched nothing";
}

TEST_F(Link, RemovalNoticesFollowTheOpenDevice) {
    platform->Plug("/dev/hidraw4", VID, APP);
    platform->Plug("/dev/hidraw5", 0x1234, 0x5678);
    ASSERT_TRUE(link.Open(VID, APP, notices.Receiver()));
    // The notices are counted right after these two calls, without waiting, so the test relies on
    // the platform delivering them before it returns.
    platform->Notify("/dev/hidraw4", DEVICE_QUERY_REMOVE);
    // This interface has other ids and was never opened by the link, yet its removal is passed on.
    // A receiver must therefore check the path it is given before it takes the notice for its own
    // device.
    platform->Unplug("/dev/hidraw5");
    ASSERT_EQ(notices.seen.size(), 2u) << "every HID interface's removal reaches the receiver";
    EXPECT_EQ(notices.seen[0], std::make_pair(DEVICE_QUERY_REMOVE, std::string("/dev/hidraw4")));
    EXPECT_EQ(notices.seen[1], std::make_pair(DEVICE_REMOVE_COMPLETE, std::string("/dev/hidraw5")));
}

// The receiver usually captures its owner (the window, a session); the link must let go of it
// whenever nothing is open, or a notice would reach an owner that is gone.
TEST(LinkSubscription, EndsWheneverTheLinkStopsBeingOpenAndTheLastPathStays) {
    struct Case {
        const char* name;
        std::function<void(CHidLink&)> end;
        // Whether the link must still be open after `end`: ending the notices gives up the
        // receiver but keeps the device.
        bool staysOpen;
    } cases[] = {
        {"failed_search", [](CHidLink& l) { l.Open(VID, BOOT, nullptr); }, false},
        {"close", [](CHidLink& l) { l.Close(); }, false},
        {"close_after_failed_search",
         [](CHidLink& l) {
             l.Open(VID, BOOT, nullptr);
             l.Close();
         },
         false},
        {"end_removal_notices", [](CHidLink& l) { l.EndRemovalNotices(); }, true},
    };
    for (const Case& c : cases) {
        auto platform = std::make_shared<CMemoryHidPlatform>();
        platform->Plug("/dev/hidraw4", VID, APP);
        CHidLink link(platform);
        auto owner = std::make_shared<int>(0);  // stands in for what the receiver captures
        ASSERT_TRUE(link.Open(VID, APP, [owner](unsigned, const std::string&) { ++*owner; }));
        // Once `owner` is reset, only copies of the receiver keep the int alive, so the weak
        // pointer expires exactly when the last of those copies has been destroyed.
        std::weak_ptr<int> watch = owner;
        owner.reset();
        c.end(link);
        EXPECT_TRUE(watch.expired()) << c.name << ": the receiver was released";
        EXPECT_EQ(link.IsOpen(), c.staysOpen) << c.name;
        EXPECT_TRUE(link.IsDevicePath("/dev/hidraw4")) << c.name << ": the last matched path stays";
    }
}

TEST(LinkSubscription, AnOwnerThatEndsItsNoticesIsNeverCalledAfterItIsGone) {
    auto platform = std::make_shared<CMemoryHidPlatform>();
    platform->Plug("/dev/hidraw4", VID, APP);
    auto link = std::make_unique<CHidLink>(platform);
    struct Owner {
        CHidLink& link;
        std::vector<std::string> removed;
        // A destructor's body runs before the members are destroyed, so `removed` still exists
        // while the link gives up the receiver that points to it.
        ~Owner() { link.EndRemovalNotices(); }
    };
    // The temporary Owner is copied to the heap and then destroyed, which already calls
    // EndRemovalNotices once. The receiver must be registered after this line, or that call would
    // drop it.
    auto owner = std::make_unique<Owner>(Owner{*link, {}});
    ASSERT_TRUE(link->Open(VID, APP, [o = owner.get()](unsigned, const std::string& path) {
        o->removed.push_back(path);
    }));
    owner.reset();
    platform->Unplug("/dev/hidraw4");  // ASan: a heap-use-after-free if the receiver still ran
    EXPECT_TRUE(link->IsOpen()) << "the device itself stays with the link";
    link.reset();
}

TEST_F(Link, ReplacingADeviceNeverPullsItFromUnderAWorker) {
    platform->Plug("/dev/hidraw6", VID, APP);
    platform->Plug("/dev/hidraw7", VID, BOOT);
    ASSERT_TRUE(link.Open(VID, APP, notices.Receiver()));
    platform->BlockWrites("/dev/hidraw6", true);
    const std::uint8_t frame[] = {0x01, 0x06, 0x04};
    std::thread worker([&] { link.WriteReports(frame, sizeof frame); });
    // Wait until the worker is really inside the write; otherwise Open could replace the device
    // before the worker reached it, and nothing would be tested.
    while (platform->BlockedWrites("/dev/hidraw6") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // This Open has to return while the write is still blocked: the block is lifted only
    // afterwards, so an Open that waited for the worker would hang here.
    ASSERT_TRUE(link.Open(VID, BOOT, notices.Receiver()));
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw6"), 1) << "still held by the write in progress";
    platform->BlockWrites("/dev/hidraw6", false);
    // The record and the count are read only after the join, because the worker holds the device
    // until its WriteReports ends.
    worker.join();
    EXPECT_EQ(platform->Written("/dev/hidraw6").size(), 1u)
        << "the write finished on a valid device";
    EXPECT_EQ(platform->OpenDevices("/dev/hidraw6"), 0) << "and released it";
}

// The in-memory platform behind the lock the system's platforms take (LockedOpen.h): its
// interfaces are named by files, which stand in for device nodes.
class LockingPlatform final : public IHidPlatform {
public:
    explicit LockingPlatform(std::shared_ptr<CMemoryHidPlatform> inner)
        : m_inner(std::move(inner)) {}

    bool IsAvailable() const override { return m_inner->IsAvailable(); }
    std::vector<HidInterfaceInfo> Enumerate() override { return m_inner->Enumerate(); }
    // OpenLocked gets the real opening as a function, to run under the lock. The inner platform's
    // refusal text is copied into `reason`, so a refusal by the device itself is still reported in
    // its own words.
    std::shared_ptr<IHidDevice> Open(const std::string& path, HidOpenFailure* failure) override {
        return OpenLocked(path, failure, [this](const std::string& node, std::string& reason) {
            HidOpenFailure inner;
            std::shared_ptr<IHidDevice> device = m_inner->Open(node, &inner);
            reason = inner.reason;
            return device;
        });
    }
    std::uint64_t Subscribe(RemovalReceiver receiver) override {
        return m_inner->Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_inner->Unsubscribe(token); }

private:
    std::shared_ptr<CMemoryHidPlatform> m_inner;
};

// Two loaders in one process: the second is refused while any thread still holds the first's
// device, even after the first's link has let it go (a worker left inside a write), and takes it
// once the last holder has.
TEST_F(Link, ADeviceStaysLockedWhileAnyThreadStillHoldsIt) {
    // The process id in the name keeps two test runs on one machine from sharing a node file, and
    // with it a lock.
    const std::string self = std::to_string(brenvo::platform::ThisProcessId());
    const std::filesystem::path node =
        std::filesystem::temp_directory_path() / ("brenvo-link-lock-" + self);
    std::ofstream(node).put('\0');
    platform->Plug(node.string(), VID, BOOT);
    // Both links go through this one wrapper, while the fixture's own platform underneath still
    // lets the test count open devices and block writes.
    const auto locking = std::make_shared<LockingPlatform>(platform);
    CHidLink first(locking);
    CHidLink second(locking);
    ASSERT_TRUE(first.Open(VID, BOOT, nullptr));

    EXPECT_FALSE(second.Open(VID, BOOT, nullptr));
    EXPECT_TRUE(second.LastOpenFailure().inUse);
    EXPECT_EQ(second.LastOpenFailure().path, node.string());
    EXPECT_EQ(second.LastOpenFailure().reason.rfind("this loader itself still holds it", 0), 0u)
        << second.LastOpenFailure().reason;
    EXPECT_EQ(platform->OpenDevices(node.string()), 1) << "the refused loader never opened it";
    // Listing tries each interface by opening it, so it meets the lock held by `first` and must
    // report the device as in use, not merely as refused.
    const auto listed = ListInterfaces(*locking, VID, {BOOT});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].openable);
    EXPECT_TRUE(listed[0].inUse) << "told from a device this user may not open";

    platform->BlockWrites(node.string(), true);
    const std::uint8_t frame[] = {0x01, 0x06, 0x04};
    std::thread worker([&] { first.WriteReports(frame, sizeof frame); });
    while (platform->BlockedWrites(node.string()) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No APP device is plugged in, so this search serves only to make `first` drop its device.
    // From here on the worker's blocked write is the one thing holding the device and its lock.
    EXPECT_FALSE(first.Open(VID, APP, nullptr)) << "the link drops its device: no such device";
    EXPECT_FALSE(second.Open(VID, BOOT, nullptr)) << "the worker still writes to it";
    EXPECT_TRUE(second.LastOpenFailure().inUse);

    platform->BlockWrites(node.string(), false);
    worker.join();
    EXPECT_EQ(platform->OpenDevices(node.string()), 0);
    // The same call failed while the worker was writing; it succeeds now because the lock went
    // with the last holder of the device.
    EXPECT_TRUE(second.Open(VID, BOOT, nullptr)) << second.LastOpenFailure().reason;
    // Closed before the node file is deleted, so that `second` no longer holds the device named by
    // it.
    second.Close();
    std::filesystem::remove(node);
}

}  // namespace
}  // namespace brenvo::hid
