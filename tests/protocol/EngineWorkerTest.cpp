// The engine's worker thread: starting, stopping, and the forced end of a worker stuck in a write.
#include <gtest/gtest.h>
#include <pthread.h>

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

std::shared_ptr<hid::CMemoryHidPlatform> Bootloader() {
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    platform->Plug(PATH, DEVICE_VID, BOOTLOADER_PID);
    return platform;
}

TEST(Worker, StopWaitsForTheWorkerToFinishNotForTheWholeGrace) {
    CLoaderEngine engine(Bootloader());
    auto started = SteadyClock::now();
    engine.StopWorker();
    EXPECT_LT(SteadyClock::now() - started, 200ms) << "no worker: nothing to wait for";

    // The device is open and silent: the worker sits in its reads of up to 100 ms, and ends at
    // the end of the one it is in.
    ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    test::RecordingTarget target;
    engine.StartWorker(&target);
    started = SteadyClock::now();
    engine.StopWorker();
    EXPECT_LT(SteadyClock::now() - started, WORKER_STOP_GRACE / 2)
        << "a worker that has finished is not waited for until the grace is over";
    engine.StopWorker();  // and a second stop finds no worker
}

TEST(Worker, RequestArmedBeforeTheStartGoesOutBeforeTheWorkersFirstRead) {
    // The reply is waiting before anything is sent. Read first, it would answer no request sent
    // yet and be dropped, and the request would then be given up; sent first, it is the reply.
    auto platform = Bootloader();
    platform->QueueInput(PATH,
                         test::ReferenceFrame({CMD_VERSION, 1, 10, 0xBC, 0x0A, 0, 0, 1, 0, 0, 0}));
    CLoaderEngine engine(platform);
    ASSERT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 1, 500));
    EXPECT_FALSE(engine.RequestWritten());
    test::RecordingTarget target;
    engine.StartWorker(&target);
    EXPECT_EQ(target.WaitFor(1), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_VERSION, 0, {}}}));
    EXPECT_TRUE(engine.RequestWritten());
    engine.StopWorker();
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
        const auto took = SteadyClock::now() - started;
        EXPECT_GE(took, WORKER_STOP_GRACE - 10ms) << "a worker still busy is given the grace";
        EXPECT_LT(took, 3s) << "the stuck worker does not hold StopWorker up";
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
    CLoaderEngine engine(Bootloader());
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
    const auto stopping = SteadyClock::now();
    engine.StopWorker();
    EXPECT_LT(SteadyClock::now() - stopping, 500ms) << "there is no worker to wait for";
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
