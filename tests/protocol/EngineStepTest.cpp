// The worker's steps, driven one pass at a time against the in-memory HID platform and a clock
// moved by hand.
#include <gtest/gtest.h>

#include "EngineAccess.h"
#include "FakeClock.h"
#include "ImageBytes.h"
#include "MemoryHidPlatform.h"
#include "RecordingTarget.h"
#include "RecordingTrace.h"
#include "ReferenceFrame.h"

namespace brenvo {
namespace {

using test::Bytes;
using test::Notice;
using test::TraceEntry;

constexpr const char* PATH = "/dev/hidraw9";

// Wraps a payload, command byte first, as the device would send it. The framing comes from the
// reference encoder, so the engine's decoder is tested against another implementation and not
// against its own encoder.
Bytes ReplyFrame(const Bytes& payload) {
    return test::ReferenceFrame(payload);
}

// Owns the engine and its surroundings with no worker thread running. A test arms a request,
// queues input and calls Pass(), so one pass is the unit of time and the outcome does not depend
// on scheduling.
class Steps : public ::testing::Test {
protected:
    explicit Steps(std::uint32_t start = 1000)
        : platform(std::make_shared<hid::CMemoryHidPlatform>()),
          clock(start),
          engine(platform, clock),
          access(engine) {
        // A silent device must not hold up a pass: the passes run on the test's own thread, and
        // nobody else is there to queue the input a waiting read would need.
        platform->SetReadsWait(false);
        // The device has to be on the platform before the engine opens it, with the same vendor
        // and product ids.
        platform->Plug(PATH, DEVICE_VID, BOOTLOADER_PID);
        EXPECT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
        // No worker: the test runs the worker's steps itself.
        engine.SetNoticeTarget(&target);
        engine.SetTraceSink(&trace);
    }

    // Counts what was written since the last ClearWritten, per report and not per request. The
    // tests that compare it with a number of requests keep their frames small enough for one
    // 64-byte report.
    std::size_t Sent() const { return platform->Written(PATH).size(); }
    void Reply(const Bytes& payload) { platform->QueueInput(PATH, ReplyFrame(payload)); }
    // One pass of the worker, then the clock moves on by `ms`.
    void Pass(std::uint32_t ms = 1) {
        // The clock stands still during the pass and moves after it. With the default step, the
        // pass after a send at tick t therefore runs at t + 1.
        access.Pass();
        clock.Advance(ms);
    }

    // The order of these members matters: the engine is built from the platform and the clock, and
    // the access object from the engine. Destruction runs the other way, so the notice target and
    // the trace outlive the engine that points to them.
    std::shared_ptr<hid::CMemoryHidPlatform> platform;
    test::FakeClock clock;
    test::RecordingTarget target;
    test::RecordingTrace trace;
    CLoaderEngine engine;
    LoaderEngineTestAccess access;
};

// The zero and the empty data stand in for what a real reply carries, and this value still
// compares equal to such a notice. Tests that care about the reply's bytes read data or lParam
// themselves.
constexpr Notice VERSION_REPLY{WM_LOADER_REPLY, CMD_VERSION, 0, {}};
// The payload before framing: the command byte and then ten data bytes. In a notice the data
// starts after the command byte, so data[1] is the 10 here.
const Bytes VERSION_DATA = {CMD_VERSION, 1, 10, 0xBC, 0x0A, 0, 0, 1, 0, 0, 0};

// Pins the exact pass of each send, of the give-up and of the notice. For the erase, 3 tries of
// 5000 ms go out at 0, 5001 and 10002; the give-up follows at 10003 and the notice at 10004.
TEST_F(Steps, SilentDeviceGetsEveryTryThenOneNotice) {
    struct {
        const char* name;
        std::uint8_t code;
        std::uint16_t tries, timeout;
    } cases[] = {{"erase", CMD_ERASE, 3, 5000},
                 {"supervisor_version", CMD_VERSION, 1, 500},
                 {"firmware_version", CMD_VERSION, 50, 200}};
    for (const auto& c : cases) {
        platform->ClearWritten(PATH);
        const std::size_t noticesBefore = target.Notices().size();
        ASSERT_TRUE(engine.SendCommand(c.code, c.tries, c.timeout)) << c.name;
        // Ticks are kept relative to the arming, because the clock runs on from one row to the
        // next.
        const std::uint32_t armedAt = clock.TickCount();
        std::vector<std::uint32_t> sendTicks;
        int giveUpPass = -1;
        int noticePass = -1;
        // The bound ends the loop if no notice comes. The longest row needs 10004 passes after its
        // first, so 20000 leaves room.
        for (int pass = 0; noticePass < 0 && pass < 20000; ++pass) {
            const std::size_t before = Sent();
            const std::uint32_t now = clock.TickCount();
            // The two halves of a pass are run apart to see what each one did: notices are counted
            // after receiving, sends and the give-up after transmitting.
            access.Receive();
            if (target.Notices().size() > noticesBefore) {
                noticePass = pass;
            }
            access.Transmit();
            if (Sent() > before) {
                sendTicks.push_back(now - armedAt);
            }
            // The flag may stay up for more than one pass, so the first pass that shows it is the
            // one kept.
            if (access.NoResponse() && giveUpPass < 0) {
                giveUpPass = pass;
            }
            clock.Advance(1);
        }
        ASSERT_EQ(sendTicks.size(), c.tries) << c.name;
        for (std::size_t i = 0; i < sendTicks.size(); ++i) {
            // One pass a millisecond: a resend goes out in the first pass after the deadline.
            EXPECT_EQ(sendTicks[i], i * (c.timeout + 1u)) << c.name << ": send " << i;
        }
        // The clock moves one millisecond a pass from the arming on, so the tick of a send is also
        // its pass number. The give-up comes right after the last send: the last try does not wait
        // out its timeout.
        const int lastSendPass = static_cast<int>(sendTicks.back());
        EXPECT_EQ(giveUpPass, lastSendPass + 1)
            << c.name << ": gives up one pass after the last send";
        EXPECT_EQ(noticePass, lastSendPass + 2) << c.name << ": and posts in the pass after that";
        const auto notices = target.Notices();
        ASSERT_EQ(notices.size(), noticesBefore + 1) << c.name;
        EXPECT_EQ(notices.back(), (Notice{WM_LOADER_NO_RESPONSE, c.code, 0, {}})) << c.name;
        // Checked apart, because comparing notices does not tell a zero lParam from another value.
        EXPECT_EQ(notices.back().lParam, 0);
    }
}

// A request with one try is given up in the pass after its send, and the notice would follow one
// pass later. A reply read in that later pass still counts, and it must take the pending notice
// with it.
TEST_F(Steps, ReplyRightAfterTheGiveUpEndsTheRequestWithoutANotice) {
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 1, 500));
    Pass();  // sent
    Pass();  // nothing came: given up
    ASSERT_TRUE(access.NoResponse());
    Reply(VERSION_DATA);
    Pass();
    ASSERT_EQ(target.Notices(), (std::vector<Notice>{VERSION_REPLY}));
    EXPECT_EQ(target.Notices()[0].data[1], 10);
    // The window takes the reply and arms its next request at once.
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 3, 5000));
    // Fifty passes are far fewer than the erase's 5000 ms, so a no-response notice in this stretch
    // could come from nothing but a leftover give-up flag.
    for (int i = 0; i < 50; ++i) {
        Pass();
    }
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{VERSION_REPLY}))
        << "neither the answered request nor the erase in flight is reported unanswered";
    EXPECT_EQ(access.State(), TX_AWAITING_REPLY);
    // The erase is still awaiting its reply after all this, so its acknowledgement is accepted as
    // usual.
    Reply({CMD_ERASE});
    Pass();
    EXPECT_EQ(target.Notices().back(), (Notice{WM_LOADER_REPLY, CMD_ERASE, 0, {}}));
}

TEST_F(Steps, GiveUpOfARequestReplacedBeforeItsNoticeIsDropped) {
    // As when the window restarts the worker for a new device between the give-up and its notice.
    ASSERT_TRUE(engine.SendCommand(CMD_ENTER_BOOT, 1, 500));
    Pass();  // sent
    Pass();  // given up; the notice would follow in the next pass
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 1, 500));
    Pass();  // sends the version request
    // The reply has to be there for the very next pass: with one try, the version request would be
    // given up in it. Receiving comes first in a pass, so the reply wins.
    Reply(VERSION_DATA);
    Pass();
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{VERSION_REPLY}))
        << "the version request in flight is not reported unanswered";
    EXPECT_EQ(trace.Of(TraceEvent::GIVE_UP_DROPPED),
              (std::vector<TraceEntry>{{TraceEvent::GIVE_UP_DROPPED, {CMD_ENTER_BOOT}}}));
}

// Arming a request while another awaits its reply does not send at once. The old deadline still
// runs, the old answer is dropped, and the new request keeps both its tries until that deadline
// has passed.
TEST_F(Steps, ReplyToARequestReplacedWhileAwaitingLeavesTheNewerOneInFlight) {
    ASSERT_TRUE(engine.SendCommand(CMD_ENTER_BOOT, 1, 500));
    Pass();  // sent, awaiting its reply
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 2, 500));
    Reply({CMD_ENTER_BOOT});  // the replaced request's answer comes after all
    Pass();
    EXPECT_TRUE(target.Notices().empty()) << "nobody awaits the enter-boot reply any more";
    EXPECT_EQ(access.TriesLeft(), 2) << "the version request is still to go";
    // The bound is exact. The first request went out at tick t and the dropped reply was read at t
    // + 1, so these passes run from t + 2 to t + 501, the first tick after the 500 ms deadline.
    for (int i = 0; i < 500 && Sent() < 2; ++i) {
        Pass();
    }
    ASSERT_EQ(Sent(), 2u) << "the version request goes out at the replaced one's deadline";
    Reply(VERSION_DATA);
    Pass();
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{VERSION_REPLY}));
}

TEST_F(Steps, RepliesEndTheRequestAndOnlySomeArePosted) {
    struct {
        const char* name;
        std::uint8_t request;
        Bytes reply;
        bool posted;
    } cases[] = {
        {"erase_acknowledged", CMD_ERASE, {CMD_ERASE}, true},
        {"run_app_answered", CMD_RUN_APP, {CMD_RUN_APP}, true},
        {"enter_boot_answered", CMD_ENTER_BOOT, {CMD_ENTER_BOOT}, true},
    };
    for (const auto& c : cases) {
        const std::size_t before = target.Notices().size();
        ASSERT_TRUE(engine.SendCommand(c.request, 3, 100)) << c.name;
        Pass();
        Reply(c.reply);
        // Three tries of 100 ms would be used up after about 203 passes, so 400 are enough to show
        // a resend or a no-response notice if the reply had not ended the request.
        for (int i = 0; i < 400; ++i) {
            Pass();
        }
        EXPECT_EQ(Sent() > 0, true);
        EXPECT_EQ(access.TriesLeft(), 0) << c.name;
        EXPECT_EQ(access.State(), TX_IDLE) << c.name;
        const auto notices = target.Notices();
        // One notice more than before rules out both a missing reply and a second notice after it.
        ASSERT_EQ(notices.size(), before + (c.posted ? 1 : 0))
            << c.name << ": no no-response notice either";
        if (c.posted) {
            EXPECT_EQ(notices.back(), (Notice{WM_LOADER_REPLY, c.reply[0], 0, {}})) << c.name;
        }
        platform->ClearWritten(PATH);
    }
}

// Arming succeeds even with zero tries, but nothing is sent and no give-up is reported either:
// without a send there is no silence to tell of.
TEST_F(Steps, RequestArmedWithNoTriesIsNeverSent) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 0, 100));
    for (int i = 0; i < 500; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(target.Notices().empty());
}

// A reply must carry the command byte of the request in flight. Any other frame is dropped without
// touching the deadline or the tries, so the erase goes out again as if nothing had come.
TEST_F(Steps, FrameWithAnotherCommandByteIsDroppedAndTheRequestGoesOn) {
    struct {
        const char* name;
        Bytes stray;
    } cases[] = {
        {"version_reply", VERSION_DATA},
        {"program_reply", {CMD_PROGRAM}},
        {"run_app_reply", {CMD_RUN_APP}},
        {"unknown_code", {0x42, 1, 2}},
    };
    for (const auto& c : cases) {
        platform->ClearWritten(PATH);
        const std::size_t before = target.Notices().size();
        ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 50)) << c.name;
        Pass();
        Reply(c.stray);
        Pass();
        EXPECT_EQ(access.State(), TX_AWAITING_REPLY) << c.name << ": still waiting";
        // The first send was at 0 and the stray frame was read at 1. These passes cover 2 to 61,
        // which takes in the resend at 51, the give-up at 52 and the notice at 53.
        for (int i = 0; i < 60; ++i) {
            Pass();
        }
        EXPECT_EQ(Sent(), 2u) << c.name << ": and retrying";
        const auto notices = target.Notices();
        ASSERT_EQ(notices.size(), before + 1) << c.name;
        EXPECT_EQ(notices.back(), (Notice{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}})) << c.name;
        // The trace is not cleared between rows, so the newest entry is the one compared. It holds
        // the decoded payload, without framing.
        const auto dropped = trace.Of(TraceEvent::FRAME_DROPPED);
        ASSERT_FALSE(dropped.empty()) << c.name;
        EXPECT_EQ(dropped.back(), (TraceEntry{TraceEvent::FRAME_DROPPED, c.stray})) << c.name;
    }
}

TEST_F(Steps, LateReplyOfAGivenUpRequestDoesNotSwallowTheNextOne) {
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 1, 500));
    // Three passes for a request with one try: the send, the give-up and the notice.
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    ASSERT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_VERSION, 0, {}}}));
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 3, 5000));
    Reply(VERSION_DATA);  // read in the pass that sends the erase, before it goes out
    Pass();
    // Two sends in all, the version request and the erase. The late reply arrived while the erase
    // was armed but not yet sent, and it must neither answer the erase nor hold it back.
    EXPECT_EQ(Sent(), 2u) << "the erase went out";
    EXPECT_EQ(access.State(), TX_AWAITING_REPLY);
    Reply({CMD_ERASE});
    Pass();
    EXPECT_EQ(target.Notices().back(), (Notice{WM_LOADER_REPLY, CMD_ERASE, 0, {}}));
    EXPECT_EQ(target.Notices().size(), 2u);
}

// The lParam of a reply notice points to the reply's data, which the receiver may read some time
// after the notice was posted. Decoding a further frame must not overwrite it.
TEST_F(Steps, ReplyDataStaysWhileTheWorkerDecodesTheNextFrame) {
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 3, 500));
    Pass();
    Reply(VERSION_DATA);
    Pass();
    ASSERT_EQ(target.Notices(), (std::vector<Notice>{VERSION_REPLY}));
    Reply({0x55, 0x66, 0x77, 0x88});  // another frame decoded before the window reads the data
    Pass();
    // Reads through the pointer itself, not through the copy in the recorded notice, since a copy
    // would stay right even if the engine had reused its buffer. The ten bytes are the payload
    // less its command byte.
    const auto* data = reinterpret_cast<const std::uint8_t*>(target.Notices()[0].lParam);
    EXPECT_EQ(Bytes(data, data + 10), Bytes(VERSION_DATA.begin() + 1, VERSION_DATA.end()));
}

TEST_F(Steps, ShortReportIsDecodedOnlyAsFarAsItGoes) {
    // A reply frame across two reports, the first shorter than 64 bytes: had its missing bytes
    // been taken for data, they would sit in the middle of the frame and break its CRC.
    const Bytes frame = ReplyFrame(VERSION_DATA);
    // The cuts leave one byte in the first report, split the frame near its start, and leave one
    // byte for the second report.
    for (std::size_t cut : {std::size_t{1}, std::size_t{5}, frame.size() - 1}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 3, 500));
        Pass();
        platform->QueueShortInput(PATH, Bytes(frame.begin(), frame.begin() + cut));
        platform->QueueShortInput(PATH, Bytes(frame.begin() + cut, frame.end()));
        const std::size_t before = target.Notices().size();
        Pass();
        Pass();
        ASSERT_EQ(target.Notices().size(), before + 1);
        EXPECT_EQ(target.Notices().back(), VERSION_REPLY);
        EXPECT_EQ(trace.Entries().back(),
                  (TraceEntry{TraceEvent::REPORT_IN, Bytes(frame.begin() + cut, frame.end())}))
            << "a report is traced as long as it came";
    }
}

TEST_F(Steps, BadCrcIsNoReplyAndTheRequestIsSentAgain) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 50));
    Pass();
    // Built by hand, because the reference encoder would put a correct CRC in the place of 0x42,
    // 0x21. The command byte matches the request, so the CRC is the one reason to refuse the
    // frame.
    platform->QueueInput(PATH, {SOH, CMD_ERASE, 0x42, 0x21, EOT});
    for (int i = 0; i < 60; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}}}))
        << "the damaged reply never counted as one";
}

// Arming works without a device. The tries are used up at their normal pace although nothing is
// written, so the window hears the same notice as for a device that stays silent.
TEST_F(Steps, NoDeviceOpenRunsDownTheTriesAsIfSilent) {
    engine.CloseDevice();
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 10));
    for (int i = 0; i < 40; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}}}));
}

TEST_F(Steps, ProgressOfTriesAndTheIdleCycle) {
    int position = -1, range = -1;
    // When idle, asking is what moves the position: the clock stands still here, yet the calls
    // give 0 to 49, and the 51st starts again at 0.
    for (int call = 0; call < 51; ++call) {
        engine.GetProgress(position, range);
        ASSERT_EQ(range, IDLE_PROGRESS_RANGE);
        ASSERT_EQ(position, call % 50);
    }
    ASSERT_TRUE(engine.SendCommand(CMD_RUN_APP, 1, 10));
    engine.GetProgress(position, range);
    // With a request armed, the range is its number of tries and the position is how many have
    // been used: 0 of 1 before the send, 1 of 1 after it.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(range, 1);
    Pass();
    engine.GetProgress(position, range);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(range, 1);
}

class StepsAtTheTickWrap : public Steps {
protected:
    // Puts the wrap of the 32-bit tick 2001 ms after the start. A 5000 ms deadline set at the
    // first tick then has the value 2999, far below the current tick, and a plain comparison would
    // take it as passed.
    StepsAtTheTickWrap() : Steps(0xFFFFFFFFu - 2000) {}
};

TEST_F(StepsAtTheTickWrap, DeadlineAcrossTheWrapIsKept) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 5000));
    Pass();
    ASSERT_EQ(Sent(), 1u);
    // These passes run from 1 to 4999 ms after the send. The two after them run at 5000, when the
    // deadline has not yet passed, and at 5001, when the resend is due.
    for (int i = 0; i < 4999; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 1u) << "the deadline lies past the wrap: no early resend";
    Pass();
    Pass();
    EXPECT_EQ(Sent(), 2u) << "and it does pass";
}

class Programming : public Steps {
protected:
    // The records are opaque to the engine: the image goes in unchecked, and may be cut short
    // after `keptBytes`, as no checked image can be.
    void LoadRecords(int count, std::size_t recordSize, std::size_t keptBytes = SIZE_MAX) {
        // Starts from a fresh layout, so a test can load several images in turn without records
        // piling up.
        layout = test::ImageLayout{.recordCount = static_cast<std::uint32_t>(count)};
        for (int i = 0; i < count; ++i) {
            // Record i is filled with the byte 0x20 + i, which lets a test tell records apart in
            // the traced reports. Past 224 records the value wraps round to 0, which does no harm
            // as the engine does not look inside.
            layout.records.push_back(Bytes(recordSize, static_cast<std::uint8_t>(0x20 + i)));
        }
        Bytes bytes = test::ImageFileBytes(layout);
        // Taking the smaller size means the file can be cut but not lengthened; the default keeps
        // it whole.
        bytes.resize(std::min(bytes.size(), keptBytes));
        test::CTestChooser chooser = test::CTestChooser::Loaded(test::UncheckedLoad(bytes));
        ASSERT_TRUE(engine.LoadImage(chooser));
    }
    test::ImageLayout layout;
};

TEST_F(Programming, EachAcknowledgementSendsTheNextChunkInTheSamePass) {
    LoadRecords(25, 3);  // chunks of 11, 11 and 3 records
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    Pass();
    ASSERT_EQ(Sent(), 1u);
    for (std::size_t chunk = 2; chunk <= 3; ++chunk) {
        Reply({CMD_PROGRAM});
        Pass();
        EXPECT_EQ(Sent(), chunk) << "sent in the pass that took the acknowledgement";
        EXPECT_TRUE(target.Notices().empty()) << "nothing posted while records remain";
    }
    int position = 0, range = 0;
    engine.GetProgress(position, range);
    // Progress counts the records sent, not those acknowledged: it stands at 25 of 25 while the
    // last chunk still awaits its reply.
    EXPECT_EQ(position, 25);
    EXPECT_EQ(range, 25);
    Reply({CMD_PROGRAM});
    Pass();
    // One pass more, to show that the last acknowledgement is not followed by a fourth chunk.
    Pass();
    EXPECT_EQ(Sent(), 3u);
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_PROGRAM, 0, {}}}));
    // The next request from the window starts again at the first record.
    platform->ClearWritten(PATH);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    engine.GetProgress(position, range);
    // No pass has run since the request was armed, so 11 means that arming itself takes the first
    // chunk from the image.
    EXPECT_EQ(position, 11);
}

// The sweep of the application flash: a CMD_VERIFY per window, each with the window's region and
// expected CRC; the worker goes on in the pass that took a matching reply, and posts only the
// reply of the window that differed, or of the last.
TEST_F(Programming, VerifySweepGoesOnWhileWindowsMatchAndPostsTheOneThatEndsIt) {
    LoadRecords(2, 3);
    const std::vector<FlashWindow>& windows = engine.GetVerifyWindows();
    ASSERT_EQ(windows.size(), 496u);
    // Builds the expected request independently of the engine: the command byte, then address and
    // length as four bytes each and the CRC as two, all with the low byte first, 11 bytes before
    // framing.
    const auto request = [](const FlashWindow& window) {
        Bytes payload = {CMD_VERIFY};
        test::AppendLe32(payload, window.address);
        test::AppendLe32(payload, window.length);
        payload.push_back(static_cast<std::uint8_t>(window.crc & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(window.crc >> 8));
        return test::ReferenceFrame(payload);
    };
    const auto answer = [&](std::uint16_t crc) {
        Reply({CMD_VERIFY, static_cast<std::uint8_t>(crc & 0xFF),
               static_cast<std::uint8_t>(crc >> 8)});
    };
    // The first sweep ends at a differing window and the second runs through. The second also
    // shows that a new sweep starts at window 0 again and not where the last one stopped.
    for (const bool allMatch : {false, true}) {
        target.Clear();
        ASSERT_TRUE(engine.SendVerifySweep(3, 5000));
        // The first request is already framed when the sweep is armed, before any pass.
        EXPECT_EQ(access.Frame(), request(windows[0]));
        EXPECT_EQ(windows[0].address, 0x1D004000u);
        EXPECT_EQ(windows[0].length, 1024u);
        Pass();
        // The index of the window that ends the sweep: 495, the last of 496, when they all match,
        // or 7 for the difference.
        const std::size_t stopAt = allMatch ? windows.size() - 1 : 7;
        for (std::size_t index = 0; index < stopAt; ++index) {
            answer(windows[index].crc);
            Pass();
            ASSERT_EQ(engine.SweepPosition(), index + 1);
            ASSERT_EQ(access.Frame(), request(windows[index + 1])) << "sent in the same pass";
            ASSERT_TRUE(target.Notices().empty()) << index;
        }
        int position = 0, range = 0;
        engine.GetProgress(position, range);
        // The position is the number of windows that have matched so far, which equals the index
        // of the one being asked.
        EXPECT_EQ(position, static_cast<int>(stopAt));
        EXPECT_EQ(range, 496);
        if (!allMatch) {
            // A window that differs is asked once more before the difference counts.
            answer(windows[stopAt].crc ^ 1);
            Pass();
            ASSERT_EQ(access.Frame(), request(windows[stopAt])) << "the same window again";
            ASSERT_TRUE(target.Notices().empty());
        }
        // Flipping the lowest bit gives a CRC that surely differs from the expected one. As this
        // is the second differing answer in a row for the same window, it ends the sweep.
        answer(allMatch ? windows[stopAt].crc : windows[stopAt].crc ^ 1);
        Pass();
        Pass();
        EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_VERIFY, 0, {}}}))
            << allMatch;
        EXPECT_EQ(engine.SweepPosition(), stopAt) << "the reply posted is that window's";
    }
}

// The answer to a try of the request before (sent again when its first answer came late) arrives
// while a window is asked: taken for the window's, it differs. The window is asked again and the
// sweep goes on with its own answer.
TEST_F(Programming, VerifySweepAsksAWindowAgainAfterAStaleAnswer) {
    LoadRecords(2, 3);
    const std::vector<FlashWindow>& windows = engine.GetVerifyWindows();
    const auto answer = [&](std::uint16_t crc) {
        Reply({CMD_VERIFY, static_cast<std::uint8_t>(crc & 0xFF),
               static_cast<std::uint8_t>(crc >> 8)});
    };
    ASSERT_TRUE(engine.SendVerifySweep(3, 5000));
    Pass();
    // Any wrong value will do, so the other one is taken in case the window's own CRC happens to
    // be 0xBEEF.
    answer(0xBEEF == windows[0].crc ? 0xBEEE : 0xBEEF);  // the earlier request's late answer
    Pass();
    // The answer differs but the position stays at 0, and the sweep remains on this window.
    ASSERT_EQ(engine.SweepPosition(), 0u);
    ASSERT_TRUE(target.Notices().empty()) << "not a difference yet";
    answer(windows[0].crc);
    Pass();
    EXPECT_EQ(engine.SweepPosition(), 1u) << "the window's own answer matched";
    EXPECT_TRUE(target.Notices().empty());
}

TEST_F(Programming, VerifySweepStopsOnceItsTimeBudgetIsSpent) {
    LoadRecords(2, 3);
    const std::vector<FlashWindow>& windows = engine.GetVerifyWindows();
    ASSERT_TRUE(engine.SendVerifySweep(3, 5000));
    Pass();
    const auto answer = [&](std::size_t index) {
        Reply({CMD_VERIFY, static_cast<std::uint8_t>(windows[index].crc & 0xFF),
               static_cast<std::uint8_t>(windows[index].crc >> 8)});
    };
    answer(0);
    // The clock jumps after the pass, so window 0 is judged within the budget and window 1 is
    // asked. The spent budget is noticed when window 1 is answered.
    Pass(static_cast<std::uint32_t>(SWEEP_BUDGET.count()));  // the budget ends with this pass
    ASSERT_TRUE(target.Notices().empty());
    answer(1);
    Pass();
    Pass();
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_VERIFY, 0, {}}}))
        << "a matching window's reply is posted: the sweep stops there";
    // The notice is the same as for a completed sweep. The position is what tells them apart: 1
    // here, where a full sweep ends at 495.
    EXPECT_EQ(engine.SweepPosition(), 1u);
}

TEST_F(Programming, ImageCutShortEndsAsAFailure) {
    struct {
        const char* name;
        // A record of 200 bytes takes 201 in the file. The first cut, at 2049, leaves 7 bytes of
        // the eleventh record; the second, at 7971, leaves 100 bytes of the fortieth.
        std::size_t keptBytes;  // of the 40 records of 201 bytes each behind the header
    } cases[] = {
        {"cut_inside_a_record", 32 + 10 * 201 + 7},
        {"cut_inside_the_last_record", 32 + 39 * 201 + 100},
    };
    for (const auto& c : cases) {
        target.Clear();
        LoadRecords(40, 200, c.keptBytes);
        ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500)) << c.name;
        Pass();
        // Acknowledges chunk after chunk until a notice comes. Reaching the cut must end in the
        // failure notice, even when it lies in the very last record.
        for (int chunk = 0; chunk < 20 && target.Notices().empty(); ++chunk) {
            Reply({CMD_PROGRAM});
            Pass();
        }
        EXPECT_EQ(target.Notices(),
                  (std::vector<Notice>{{WM_LOADER_IMAGE_FAILED, CMD_PROGRAM, 0, {}}}))
            << c.name << ": never reported as completed";
        Pass();
    }
}

// A notice target that issues a Program the moment it hears that programming has ended, as a
// window may from its handler.
struct ProgramAgainOnTheEnd final : INoticeTarget {
    explicit ProgramAgainOnTheEnd(CLoaderEngine& e) : engine(e) {}
    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t) override {
        // A no-response notice is left out, so a Program that goes unanswered does not arm itself
        // again without end.
        if (wParam == CMD_PROGRAM && message != WM_LOADER_NO_RESPONSE) {
            heard = message;
            // This runs inside the engine's own pass, while it is posting the notice. The engine
            // must have put the old run behind it by then, or it would go on to undo the request
            // armed here.
            armed = engine.SendCommand(CMD_PROGRAM, 3, 500);
            // Progress is read at once, before the rest of the pass can change it.
            engine.GetProgress(position, range);
        }
    }
    CLoaderEngine& engine;
    unsigned heard = 0;
    bool armed = false;
    int position = -1, range = -1;
};

TEST_F(Programming, ProgramIssuedOnTheEndNoticeStartsAtTheFirstRecord) {
    struct {
        const char* name;
        bool imageCutShort;
        unsigned notice;
    } cases[] = {
        {"after_completion", false, WM_LOADER_REPLY},
        {"after_the_image_failed", true, WM_LOADER_IMAGE_FAILED},
    };
    for (const auto& c : cases) {
        // Records of 3 bytes take 4 in the file, so the cut leaves 2 bytes of record 1501. With 11
        // records a chunk, the full image needs 182 chunks, which is why the loop below allows
        // 200.
        LoadRecords(2000, 3, c.imageCutShort ? 32 + 1500 * 4 + 2 : SIZE_MAX);
        ProgramAgainOnTheEnd window(engine);
        // The engine keeps a pointer to this local object, so the fixture's target has to be put
        // back before the row ends.
        engine.SetNoticeTarget(&window);
        ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500)) << c.name;
        Pass();
        for (int chunk = 0; chunk < 200 && window.heard == 0; ++chunk) {
            Reply({CMD_PROGRAM});
            Pass();
        }
        EXPECT_EQ(window.heard, c.notice) << c.name;
        EXPECT_TRUE(window.armed) << c.name;
        EXPECT_EQ(window.position, 11) << c.name << ": the first chunk, from the first record";
        // Let the Program armed from the handler go unanswered, so the next row starts idle.
        engine.SetNoticeTarget(&target);
        // Disarming takes away the remaining tries, and the two passes let the engine settle
        // without a notice reaching the next row.
        access.Disarm();
        Pass();
        Pass();
    }
}

TEST_F(Programming, TraceTellsEveryReportOutAndInAndEachDroppedFrame) {
    LoadRecords(2, 40);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    Pass();
    Bytes payload = {CMD_PROGRAM};
    payload.insert(payload.end(), 40, 0x20);
    payload.insert(payload.end(), 40, 0x21);
    const Bytes request = test::ReferenceFrame(payload);
    // Makes sure the request really spans two reports: two records of 40 bytes and the command
    // byte are already 81 bytes.
    ASSERT_GT(request.size(), 64u);
    // A frame that answers nothing, across two input reports.
    Bytes stray(70, 0x30);
    stray[0] = CMD_VERIFY;
    const Bytes strayFrame = test::ReferenceFrame(stray);
    Bytes in1(strayFrame.begin(), strayFrame.begin() + 64);
    Bytes in2(strayFrame.begin() + 64, strayFrame.end());
    // An input report arrives at its full 64 bytes, so the expected entry is padded with zeros.
    // The zeros after the end of the frame must not show up as another dropped frame.
    in2.resize(64, 0);
    platform->QueueInput(PATH, in1);
    platform->QueueInput(PATH, in2);
    // These passes stay well within the 500 ms timeout, so no resend adds further outgoing reports
    // to the trace.
    Pass();
    Pass();
    Reply({CMD_PROGRAM});
    Pass();
    Bytes in3 = test::ReferenceFrame({CMD_PROGRAM});
    in3.resize(64, 0);
    EXPECT_EQ(trace.Entries(),
              (std::vector<TraceEntry>{
                  {TraceEvent::REPORT_OUT, Bytes(request.begin(), request.begin() + 64)},
                  {TraceEvent::REPORT_OUT, Bytes(request.begin() + 64, request.end())},
                  {TraceEvent::REPORT_IN, in1},
                  {TraceEvent::REPORT_IN, in2},
                  {TraceEvent::FRAME_DROPPED, stray},
                  {TraceEvent::REPORT_IN, in3},
              }));
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_PROGRAM, 0, {}}}));
}

TEST_F(Programming, StrayProgramReplyWhileIdleSendsNothing) {
    LoadRecords(5, 3);  // loaded, nothing asked: the image stands at its header
    // The command byte is a valid acknowledgement, but no Program is in flight. Were it accepted,
    // the engine would answer with the first chunk and start programming unasked.
    Reply({CMD_PROGRAM});
    for (int i = 0; i < 10; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(target.Notices().empty());
    EXPECT_EQ(trace.Of(TraceEvent::FRAME_DROPPED).size(), 1u);
}

}  // namespace
}  // namespace brenvo
