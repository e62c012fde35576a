// The worker's steps, driven one pass at a time against the in-memory HID platform and a clock
// moved by hand.
#include <gtest/gtest.h>

#include "EngineAccess.h"
#include "FakeClock.h"
#include "ImageBytes.h"
#include "MemoryHidPlatform.h"
#include "RecordingTarget.h"
#include "ReferenceFrame.h"

namespace brenvo {
namespace {

using test::Bytes;
using test::Notice;

constexpr const char* PATH = "/dev/hidraw9";

Bytes ReplyFrame(const Bytes& payload) {
    return test::ReferenceFrame(payload);
}

class Steps : public ::testing::Test {
protected:
    explicit Steps(std::uint32_t start = 1000)
        : platform(std::make_shared<hid::CMemoryHidPlatform>()),
          clock(start),
          engine(platform, clock),
          access(engine) {
        platform->SetReadsWait(false);
        platform->Plug(PATH, DEVICE_VID, BOOTLOADER_PID);
        EXPECT_TRUE(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
        // The notice target is set by StartWorker; no worker runs in these tests, so stop it again.
        engine.StartWorker(&target);
        engine.StopWorker();
    }

    std::size_t Sent() const { return platform->Written(PATH).size(); }
    void Reply(const Bytes& payload) { platform->QueueInput(PATH, ReplyFrame(payload)); }
    // One pass of the worker, then the clock moves on by `ms`.
    void Pass(std::uint32_t ms = 1) {
        access.Pass();
        clock.Advance(ms);
    }

    std::shared_ptr<hid::CMemoryHidPlatform> platform;
    test::FakeClock clock;
    test::RecordingTarget target;
    CLoaderEngine engine;
    LoaderEngineTestAccess access;
};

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
        const std::uint32_t armedAt = clock.TickCount();
        std::vector<std::uint32_t> sendTicks;
        int giveUpPass = -1;
        int noticePass = -1;
        for (int pass = 0; noticePass < 0 && pass < 20000; ++pass) {
            const std::size_t before = Sent();
            const std::uint32_t now = clock.TickCount();
            access.Receive();
            if (target.Notices().size() > noticesBefore) {
                noticePass = pass;
            }
            access.Transmit();
            if (Sent() > before) {
                sendTicks.push_back(now - armedAt);
            }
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
        const int lastSendPass = static_cast<int>(sendTicks.back());
        EXPECT_EQ(giveUpPass, lastSendPass + 1)
            << c.name << ": gives up one pass after the last send";
        EXPECT_EQ(noticePass, lastSendPass + 2) << c.name << ": and posts in the pass after that";
        const auto notices = target.Notices();
        ASSERT_EQ(notices.size(), noticesBefore + 1) << c.name;
        EXPECT_EQ(notices.back(), (Notice{WM_LOADER_NO_RESPONSE, c.code, 0, {}})) << c.name;
        EXPECT_EQ(notices.back().lParam, 0);
    }
}

TEST_F(Steps, ReplyRightAfterTheGiveUpIsDeliveredAndTheNoticeStillFollows) {
    ASSERT_TRUE(engine.SendCommand(CMD_VERSION, 1, 500));
    Pass();  // sent
    Pass();  // nothing came: given up
    ASSERT_TRUE(access.NoResponse());
    Reply({CMD_VERSION, 1, 10, 0xBC, 0x0A, 0, 0, 1, 0, 0, 0});
    Pass();
    Pass();
    const auto notices = target.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{WM_LOADER_REPLY, CMD_VERSION, 0, {}}));
    EXPECT_EQ(notices[0].data[0], 1);
    EXPECT_EQ(notices[0].data[1], 10);
    EXPECT_EQ(notices[1], (Notice{WM_LOADER_NO_RESPONSE, CMD_VERSION, 0, {}}));
}

TEST_F(Steps, RepliesEndTheRequestAndOnlySomeArePosted) {
    struct {
        const char* name;
        std::uint8_t request;
        Bytes reply;
        bool posted;
    } cases[] = {
        {"erase_acknowledged", CMD_ERASE, {CMD_ERASE}, true},
        {"run_app_answered", CMD_RUN_APP, {CMD_RUN_APP}, false},
        {"enter_boot_answered", CMD_ENTER_BOOT, {CMD_ENTER_BOOT}, true},
        {"unknown_code_ends_request", CMD_ERASE, {0x42, 1, 2}, false},
    };
    for (const auto& c : cases) {
        const std::size_t before = target.Notices().size();
        ASSERT_TRUE(engine.SendCommand(c.request, 3, 100)) << c.name;
        Pass();
        Reply(c.reply);
        for (int i = 0; i < 400; ++i) {
            Pass();
        }
        EXPECT_EQ(Sent() > 0, true);
        EXPECT_EQ(access.TriesLeft(), 0) << c.name;
        EXPECT_EQ(access.State(), TX_IDLE) << c.name;
        const auto notices = target.Notices();
        ASSERT_EQ(notices.size(), before + (c.posted ? 1 : 0))
            << c.name << ": no no-response notice either";
        if (c.posted) {
            EXPECT_EQ(notices.back(), (Notice{WM_LOADER_REPLY, c.reply[0], 0, {}})) << c.name;
        }
        platform->ClearWritten(PATH);
    }
}

TEST_F(Steps, RequestArmedWithNoTriesIsNeverSent) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 0, 100));
    for (int i = 0; i < 500; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(target.Notices().empty());
}

TEST_F(Steps, BadCrcIsNoReplyAndTheRequestIsSentAgain) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 50));
    Pass();
    platform->QueueInput(PATH, {SOH, CMD_ERASE, 0x42, 0x21, EOT});
    for (int i = 0; i < 60; ++i) {
        Pass();
    }
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_NO_RESPONSE, CMD_ERASE, 0, {}}}))
        << "the damaged reply never counted as one";
}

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
    for (int call = 0; call < 51; ++call) {
        engine.GetProgress(position, range);
        ASSERT_EQ(range, IDLE_PROGRESS_RANGE);
        ASSERT_EQ(position, call % 50);
    }
    ASSERT_TRUE(engine.SendCommand(CMD_RUN_APP, 1, 10));
    engine.GetProgress(position, range);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(range, 1);
    Pass();
    engine.GetProgress(position, range);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(range, 1);
}

class StepsAtTheTickWrap : public Steps {
protected:
    StepsAtTheTickWrap() : Steps(0xFFFFFFFFu - 2000) {}
};

TEST_F(StepsAtTheTickWrap, DeadlineAcrossTheWrapIsKept) {
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 2, 5000));
    Pass();
    ASSERT_EQ(Sent(), 1u);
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
    void LoadRecords(int count, std::size_t recordSize) {
        test::ImageLayout layout{.recordCount = static_cast<std::uint32_t>(count)};
        for (int i = 0; i < count; ++i) {
            layout.records.push_back(Bytes(recordSize, static_cast<std::uint8_t>(0x20 + i)));
        }
        file = std::make_unique<test::TempFile>(test::ImageFileBytes(layout));
        CFixedChooser chooser(file->Path());
        ASSERT_TRUE(engine.LoadImage(chooser));
    }
    std::unique_ptr<test::TempFile> file;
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
    EXPECT_EQ(position, 25);
    EXPECT_EQ(range, 25);
    Reply({CMD_PROGRAM});
    Pass();
    Pass();
    EXPECT_EQ(Sent(), 3u);
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_REPLY, CMD_PROGRAM, 0, {}}}));
    // The next request from the window starts again at the first record.
    platform->ClearWritten(PATH);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    engine.GetProgress(position, range);
    EXPECT_EQ(position, 11);
}

TEST_F(Programming, ImageThatStopsReadingWholeEndsAsAFailure) {
    LoadRecords(40, 200);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    Pass();
    Bytes cut(32 + 10 * 201 + 7, 0);  // the file shrinks under the loader
    test::ImageLayout layout{.recordCount = 40};
    for (int i = 0; i < 40; ++i) {
        layout.records.push_back(Bytes(200, static_cast<std::uint8_t>(0x20 + i)));
    }
    Bytes bytes = test::ImageFileBytes(layout);
    bytes.resize(cut.size());
    file->Write(bytes);
    for (int chunk = 0; chunk < 20 && target.Notices().empty(); ++chunk) {
        Reply({CMD_PROGRAM});
        Pass();
    }
    EXPECT_EQ(target.Notices(), (std::vector<Notice>{{WM_LOADER_IMAGE_FAILED, CMD_PROGRAM, 0, {}}}))
        << "never reported as completed";
}

}  // namespace
}  // namespace brenvo
