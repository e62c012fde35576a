// The engine's worker thread: starting, stopping, and the forced end of a worker stuck in a write.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "FakeClock.h"
#include "ImageBytes.h"
#include "LoaderEngine.h"
#include "MemoryHidPlatform.h"
#include "RecordingTarget.h"
#include "ReferenceFrame.h"

namespace brenvo {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test::Notice;

constexpr const char* PATH = "/dev/hidraw1";

// Real time, as the engine's default clock, that also adds up the long sleeps (the stop's grace)
// it was asked for: whether a stop waited is read from here, not from a stopwatch that a busy
// machine would make late.
class GraceCountingClock final : public IClock {
public:
    std::uint32_t TickCount() override { return SystemClock().TickCount(); }
    void Sleep(std::chrono::milliseconds duration) override {
        if (duration >= 100ms) {
            m_longSleeps += duration.count();
        }
        SystemClock().Sleep(duration);
    }
    std::chrono::milliseconds LongSleeps() const { return std::chrono::milliseconds(m_longSleeps); }

private:
    std::atomic<long long> m_longSleeps{0};
};

// A bound for what must merely end: far above any honest time, so that only a hang crosses it.
constexpr auto ENDS_WITHIN = 30s;

std::shared_ptr<hid::CMemoryHidPlatform> Bootloader() {
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    platform->Plug(PATH, DEVICE_VID, BOOTLOADER_PID);
    return platform;
}

TEST(Worker, StopWithoutAWorkerReturnsAtOnceAndWithOneWaitsTheGrace) {
    GraceCountingClock clock;
    CLoaderEngine engine(Bootloader(), clock);
    engine.StopWorker();
    EXPECT_EQ(clock.LongSleeps(), 0ms) << "there is no worker to wait for";

    test::RecordingTarget target;
    engine.StartWorker(&target);
    const auto started = SteadyClock::now();
    engine.StopWorker();
    const auto took = SteadyClock::now() - started;
    EXPECT_EQ(clock.LongSleeps(), 1000ms) << "a fixed wait, not one that ends when the worker does";
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, ENDS_WITHIN);
    engine.StopWorker();  // and a second stop finds no worker
    EXPECT_EQ(clock.LongSleeps(), 1000ms);
}

TEST(Worker, StartingAgainOnlyChangesWhereNoticesGo) {
    auto platform = Bootloader();
    CLoaderEngine engine(platform);
    ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    test::RecordingTarget first;
    test::RecordingTarget second;
    engine.StartWorker(&first);
    engine.StartWorker(&second);
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 1, 50));
    EXPECT_EQ(second.WaitFor(1), (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}}}));
    EXPECT_TRUE(first.Notices().empty());
    EXPECT_EQ(platform->Written(PATH).size(), 1u) << "one worker sent the one try";
}

TEST(Worker, StuckWriteIsLeftBehindAndNeverTouchesTheEngineAgain) {
    auto platform = Bootloader();
    test::RecordingTarget target;
    {
        CLoaderEngine engine(platform);
        ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
        platform->BlockWrites(PATH, true);
        engine.StartWorker(&target);
        ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 3, 100));
        while (platform->BlockedWrites(PATH) == 0) {
            std::this_thread::sleep_for(1ms);
        }
        const auto started = SteadyClock::now();
        engine.StopWorker();
        EXPECT_LT(SteadyClock::now() - started, ENDS_WITHIN)
            << "the stuck worker does not hold StopWorker up";
        // A new worker can start on the same engine after the forced end.
        engine.CloseDevice();
        engine.StartWorker(&target);
        engine.StopWorker();
    }  // the engine is destroyed while the old worker is still inside its write
    platform->BlockWrites(PATH, false);
    // The left-behind worker now returns from its write; it must not touch the destroyed engine
    // (AddressSanitizer and ThreadSanitizer watch this), nor post anything.
    for (int i = 0; i < 300 && platform->OpenDevices(PATH) > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(platform->OpenDevices(PATH), 0) << "its device was released when it left";
    EXPECT_EQ(platform->Written(PATH).size(), 1u)
        << "it wrote the one report it was in, and no more";
    EXPECT_TRUE(target.Notices().empty());
}

#ifdef __GLIBC__  // glibc's default thread attributes make the start fail
TEST(Worker, FailedStartIsReportedAndLeavesNoWorkerToWaitFor) {
    GraceCountingClock clock;
    CLoaderEngine engine(Bootloader(), clock);
    test::RecordingTarget target;
    // Every thread started with the default attributes now asks for a stack larger than the
    // address space, so the system gives none.
    pthread_attr_t original;
    ASSERT_EQ(pthread_getattr_default_np(&original), 0);
    pthread_attr_t huge;
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    const bool started = engine.StartWorker(&target);
    ASSERT_EQ(pthread_setattr_default_np(&original), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&original);

    EXPECT_FALSE(started);
    engine.StopWorker();
    EXPECT_EQ(clock.LongSleeps(), 0ms) << "there is no worker to wait for";
    EXPECT_TRUE(engine.StartWorker(&target)) << "a later start works";
    engine.StopWorker();
}
#endif

// Answers each CMD_PROGRAM request with its acknowledgement, as the device does.
void AcknowledgePrograms(hid::CMemoryHidPlatform& platform) {
    platform.OnWrite([&platform](const std::string& path, const hid::Report& report) {
        if (report[1] == SOH && report[2] == CMD_PROGRAM) {
            platform.QueueInput(path, test::ReferenceFrame({CMD_PROGRAM}));
        }
    });
}

TEST(Worker, ProgramIssuedRightAfterTheLastOneEndedStartsOver) {
    auto platform = Bootloader();
    platform->SetReadsWait(false);  // passes of 1 ms: a request goes out in the pass it is armed
    AcknowledgePrograms(*platform);
    test::ImageLayout layout{.recordCount = 15};
    for (int i = 0; i < 15; ++i) {
        layout.records.push_back({0x40, static_cast<std::uint8_t>(0x41 + i)});  // two chunks
    }
    CLoaderEngine engine(platform);
    ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    test::CTestChooser chooser =
        test::CTestChooser::Loaded(test::UncheckedLoad(test::ImageFileBytes(layout)));
    ASSERT_TRUE(engine.LoadImage(chooser));
    test::RecordingTarget target;
    ASSERT_TRUE(engine.StartWorker(&target));
    constexpr std::size_t ROUNDS = 200;
    for (std::size_t round = 0; round < ROUNDS; ++round) {
        // Issued the moment the previous round's completion is heard, as a window may.
        ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500)) << "round " << round;
        std::vector<Notice> notices;
        while ((notices = target.Notices()).size() <= round) {
            std::this_thread::yield();
        }
        ASSERT_EQ(notices.back(), (Notice{WM_LOADER_REPLY, CMD_PROGRAM, 0, {}})) << round;
    }
    engine.StopWorker();
    EXPECT_EQ(platform->Written(PATH).size(), 2 * ROUNDS) << "each round sent both chunks";
}

TEST(Worker, TriesRunOnTheInjectedClock) {
    // The worker's passes sleep through the injected clock: with a clock that does not really
    // sleep, requests still run to their end on the worker thread.
    auto platform = Bootloader();
    platform->SetReadsWait(false);
    test::FakeClock clock;
    CLoaderEngine engine(platform, clock);
    ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    test::RecordingTarget target;
    engine.StartWorker(&target);
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 3, 5000));
    const auto notices = target.WaitFor(1);
    EXPECT_EQ(notices, (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}}}));
    EXPECT_EQ(platform->Written(PATH).size(), 3u)
        << "three tries, 5000 ms apart on the engine's clock";
    engine.StopWorker();
}

}  // namespace
}  // namespace brenvo
