// The window core's routines and its handling of the engine's notices, driven by hand: no device
// answers here, the notices are given as the engine would post them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "EngineAccess.h"
#include "FakeView.h"
#include "ImageBytes.h"
#include "LogTexts.h"
#include "MemoryHidPlatform.h"
#include "RunLog.h"

namespace brenvo::ui::test {
namespace {

using Lines = std::vector<std::string>;
// What is enabled once connected with no image loaded, in the order Enabled() lists the buttons.
// Program, Verify and Erase-Program-Verify are absent, so a test that sees them enabled knows an
// image, or a state set by hand, is behind it.
const Lines CONNECTED_BUTTONS = {"Load File", "Erase", "Run Application", "Firmware Version"};

// The bytes of the sample version reply after its command byte: 1.10, serial abc-1.
const std::uint8_t VERSION_DATA[] = {0x01, 0x0A, 0xBC, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// A rig on an in-memory platform with nothing plugged in. The constructor already runs
// OnInitDialog, so each test starts in the search, with its line in the log. From there the test
// plays the engine: Connect() is no more than a version reply handed to the core, with no device
// open behind it.
struct Core : Rig {
    Core() : Rig(std::make_shared<hid::CMemoryHidPlatform>()) { core.OnInitDialog(); }
    void Connect() { core.OnLoaderReply(CMD_VERSION, VERSION_DATA); }
    // Loads an image of two records with a verify region, as the operator would.
    void LoadImage() {
        // The stored CRC 0x1234 is what a region reply is held against, low byte first: {0x34,
        // 0x12} matches. The file is kept in the fixture, so its path and content stay usable
        // after the load.
        image.emplace(
            brenvo::test::ImageFileBytes({.recordCount = 2,
                                          .verifyAddress = 0x1000,
                                          .verifyLength = 0x10,
                                          .imageCrc = 0x1234,
                                          .records = {{0xAA, 0xBB, 0xCC}, {0x01, 0x02}}}));
        // The records are opaque to the core: the image goes in unchecked.
        view.chooser = brenvo::test::CTestChooser::Loaded(
            brenvo::test::UncheckedLoad(image->Content(), image->Path()));
        core.OnLoadFile();
    }
    // The sweep's reply as the engine posts it once every window matched: for the last window.
    void AnswerSweep() {
        // Needs a loaded image: with no windows, size() - 1 would wrap and back() would be
        // undefined. Call it after a matching region reply, as that reply is what starts the
        // sweep.
        const auto& windows = core.Engine().GetVerifyWindows();
        // No device answers here to move the sweep along, so its position is set by hand to the
        // last window, the one place where a match gives the good verdict.
        brenvo::LoaderEngineTestAccess(core.Engine()).SetSweepPosition(windows.size() - 1);
        const std::uint8_t reply[] = {static_cast<std::uint8_t>(windows.back().crc & 0xFF),
                                      static_cast<std::uint8_t>(windows.back().crc >> 8)};
        core.OnLoaderReply(CMD_VERIFY, reply);
    }
    // Empty until a test loads an image; emplacing again replaces the earlier file.
    std::optional<brenvo::test::TempFile> image;
};

TEST(CoreShell, AboutBoxOpensForEveryCommandOfItsGroup) {
    Core c;
    EXPECT_EQ(c.view.menu, (std::vector<std::pair<unsigned, std::string>>{
                               {IDM_ABOUTBOX, "&About KALTRIM BOOTLOADER"}}));
    // The window system keeps the low four bits of a system command's id for itself, so these
    // sixteen ids are one command: 0x001F & 0xFFF0 is 0x0010.
    for (unsigned id = 0x0010; id <= 0x001F; ++id) {
        EXPECT_TRUE(c.core.OnSysCommand(id)) << id;
    }
    EXPECT_EQ(c.view.aboutShown, 16);
    // 0x0000 and 0x0020 belong to the groups on either side of the About box's; the count below is
    // still 16, so none of these opened it.
    for (unsigned id : {0x0000u, 0x0020u, 0xF060u /* close */, 0xF020u /* minimize */}) {
        EXPECT_FALSE(c.core.OnSysCommand(id)) << "left to the window system: " << id;
    }
    EXPECT_EQ(c.view.aboutShown, 16);
    EXPECT_FALSE(c.view.visibleStates[static_cast<int>(Button::FIRMWARE_VERSION)])
        << "the Firmware Version button is never shown";
}

TEST(CoreShell, StartsSearchingWithEveryButtonDisabled) {
    Core c;
    EXPECT_EQ(c.view.Lines(), Lines{"Waiting for device @44.1KHz ..."});
    EXPECT_TRUE(c.view.Enabled().empty());
    ASSERT_EQ(c.view.timers.size(), 1u);
    EXPECT_EQ(c.view.timers[0].first, SUPERVISOR_TIMER);
    EXPECT_EQ(c.view.timers[0].second, std::chrono::milliseconds(300));
    // The range while searching, which the bar crosses in twenty steps of 5; a running program
    // request replaces it with the record count.
    EXPECT_EQ(c.view.progressMax, 100);
}

TEST(CoreShell, LogKeepsItsBytesThroughThePaneAndShowsTheNewestLine) {
    Core c;
    c.core.ClearLog();
    c.core.AppendLog("first");
    EXPECT_EQ(c.view.logText, "first\r\n");
    // This text begins with a line feed of its own, so the log holds CR LF LF at the seam. A pane
    // that normalized line ends would change it.
    c.core.AppendLog(TEXT_RUN_APP);
    EXPECT_EQ(c.view.logText, "first\r\n\nCommand issued to run application\r\n")
        << "the leading line feed is kept as it is";
    // One round trip: true takes the pane's text into the core, false writes the core's text back.
    // Both sides must still hold the same bytes.
    c.core.UpdateData(true);
    c.core.UpdateData(false);
    EXPECT_EQ(c.core.LogText(), "first\r\n\nCommand issued to run application\r\n");
    EXPECT_EQ(c.view.caret, c.view.logText.size());

    const std::string line(1000, 'x');
    // Each turn adds 1002 characters, the line and its CR LF, so the loop stops at the first total
    // of 40000 or more. It ends only because the pane's text keeps growing; a pane that cut its
    // text short would keep the test here for good.
    while (c.view.logText.size() < 40000) {
        c.core.AppendLog(line);
    }
    EXPECT_EQ(c.view.caret, c.view.logText.size()) << "the caret follows past 32767 characters";
}

TEST(CoreShell, SavedStatesComeBackAndOtherBitsStayAlone) {
    Core c;
    // The seven buttons use bits 0 to 4, 6 and 7 of this word. The bits set here lie outside them,
    // so a save that overwrote the whole word would show.
    savedButtonStates = 0xABCD0020;  // bit 5 and bits 8..31 belong to no button
    const bool pattern[7] = {true, false, true, true, false, true, false};
    for (Button button : ALL_BUTTONS) {
        c.view.EnableButton(button, pattern[static_cast<int>(button)]);
    }
    c.core.SaveButtonStates();
    // Pattern entries 0, 2, 3 and 5 are on and give bits 0, 2, 3 and 6, as bit 5 is skipped: 0x20
    // | 0x4D makes the low byte 0x6D.
    EXPECT_EQ(savedButtonStates, 0xABCD0020u | 0b01001101u);
    // Wipes the view between save and restore, so the states that come back can only have come
    // from the saved word.
    c.core.EnableButtons(false);
    EXPECT_TRUE(c.view.Enabled().empty());
    c.core.RestoreButtonStates();
    for (Button button : ALL_BUTTONS) {
        EXPECT_EQ(c.view.IsButtonEnabled(button), pattern[static_cast<int>(button)])
            << ButtonCaption(button);
    }
    EXPECT_EQ(savedButtonStates & 0xFFFFFF20u, 0xABCD0020u);
    // The word is shared by the tests of this process, so it is cleared before the next one runs.
    savedButtonStates = 0;
}

TEST(CoreReplies, FirstVersionReplyConnectsAndWritesTheDevice) {
    Core c;
    c.Connect();
    EXPECT_EQ(c.view.Lines(), (Lines{"BOOTLOADER connected", "Device serial number: abc-1",
                                     "Bootloader version: 1.10"}));
    EXPECT_EQ(c.view.Enabled(), CONNECTED_BUTTONS)
        << "Verify waits for an image; Program and Erase-Program-Verify too";
    EXPECT_TRUE(c.core.IsConnected());
    ASSERT_EQ(c.observer.ended.size(), 1u);
    // Serial words are little-endian: BC 0A 00 00 is 0xABC and 01 00 00 00 is 1, printed in hex as
    // abc-1. The minor version 0x0A prints in decimal, hence 1.10.
    EXPECT_EQ(c.observer.ended[0].serialWord1, 0xABCu);
    EXPECT_EQ(c.observer.ended[0].versionMinor, 10);

    c.core.OnLoaderReply(CMD_VERSION, VERSION_DATA);
    EXPECT_EQ(c.view.Lines().size(), 3u) << "a second reply while connected writes nothing";
}

TEST(CoreReplies, VersionBytesPrintSignedAndSerialWordsWithoutLeadingZeros) {
    Core c;
    // 0xFF and 0x80 read as signed bytes are -1 and -128. The first serial word is zero and still
    // prints one digit; EF BE AD DE is 0xDEADBEEF, low byte first.
    const std::uint8_t data[] = {0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE};
    c.core.OnLoaderReply(CMD_VERSION, data);
    EXPECT_EQ(c.view.Lines(), (Lines{"BOOTLOADER connected", "Device serial number: 0-deadbeef",
                                     "Bootloader version: -1.-128"}));
}

// The region's reply first; when it matches, the sweep's reply for the window the engine stopped
// at (it goes on by itself while windows match): a verdict only once the last window matched.
TEST(CoreReplies, VerifyNeedsTheRegionAndEveryWindowOfTheFlash) {
    struct {
        const char* name;
        // The region's CRC as the device sends it, low byte first. {0x34, 0x12} is the image's
        // 0x1234; {0x12, 0x34} reads as 0x3412 and must fail, which catches a core that swaps the
        // bytes.
        std::uint8_t region[2];
        int stoppedAt;  // the window the sweep's reply answers (-1: the last); none when -2
        // Whether the sweep's reply carries the CRC expected for that window; it has no effect
        // when stoppedAt is -2.
        bool windowMatches;
        const char* line;
        bool verified;
    } cases[] = {
        {"region_and_every_window", {0x34, 0x12}, -1, true, "Verification successfull", true},
        {"region_bytes_swapped", {0x12, 0x34}, -2, false, "Verification failed", false},
        {"window_in_the_middle_differs", {0x34, 0x12}, 5, false, "Verification failed", false},
        {"last_window_differs", {0x34, 0x12}, -1, false, "Verification failed", false},
        {"reply_of_a_matching_window_before_the_last",
         {0x34, 0x12},
         5,
         true,
         "Verification failed",
         false},
    };
    for (const auto& test : cases) {
        Core c;
        c.Connect();
        c.LoadImage();
        c.core.OnVerify();
        EXPECT_TRUE(c.view.Enabled().empty()) << test.name;
        // Drops the end that the version reply reported, so the single end counted below is the
        // verify's.
        c.observer.ended.clear();
        c.core.OnLoaderReply(CMD_VERIFY, test.region);
        if (test.stoppedAt != -2) {
            EXPECT_TRUE(c.view.Enabled().empty()) << test.name << ": the sweep holds the buttons";
            EXPECT_TRUE(c.observer.ended.empty()) << test.name << ": no verdict before the sweep";
            const auto& windows = c.core.Engine().GetVerifyWindows();
            // An ASSERT, as the code below indexes windows 5 and 495. The windows are 1 KiB each.
            ASSERT_EQ(windows.size(), 496u) << "496 KiB of application flash";
            const std::size_t at =
                test.stoppedAt < 0 ? windows.size() - 1 : static_cast<std::size_t>(test.stoppedAt);
            brenvo::LoaderEngineTestAccess(c.core.Engine()).SetSweepPosition(at);
            // Flipping one bit makes the CRC differ whatever its value. The bit is in the high
            // byte, so a core that compared only the low byte would wrongly pass the window.
            const std::uint16_t crc = windows[at].crc ^ (test.windowMatches ? 0 : 0x0100);
            const std::uint8_t reply[] = {static_cast<std::uint8_t>(crc & 0xFF),
                                          static_cast<std::uint8_t>(crc >> 8)};
            c.core.OnLoaderReply(CMD_VERIFY, reply);
            if (!test.windowMatches) {
                EXPECT_EQ(c.view.Lines().back(),
                          FlashDiffersLine(windows[at].address, windows[at].length))
                    << test.name;
            }
        }
        const auto lines = c.view.Lines();
        // Counts the verdict lines by their prefix, so a case that wrote both a success and a
        // failure would not pass.
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("Verification", 0) == 0; }),
                  1)
            << test.name;
        // Searched for rather than taken from the end of the log, since a differing window adds
        // its address line after the verdict.
        EXPECT_NE(std::find(lines.begin(), lines.end(), test.line), lines.end()) << test.name;
        ASSERT_EQ(c.observer.ended.size(), 1u) << test.name;
        EXPECT_EQ(c.observer.ended[0].verified, test.verified) << test.name;
        EXPECT_EQ(c.view.Enabled(),
                  (Lines{"Program", "Load File", "Erase", "Verify", "Run Application",
                         "Erase-Program-Verify", "Firmware Version"}))
            << test.name;
    }
    // The range is inclusive: 0x1D005000 + 1024 - 1 is 0x1D0053FF.
    EXPECT_EQ(FlashDiffersLine(0x1D005000, 1024),
              "The flash at 0x1D005000..0x1D0053FF differs from what the image leaves there");
}

TEST(CoreReplies, OtherCodesOnlyKeepAnUnconnectedWindowDisabled) {
    for (std::uint8_t code : {CMD_RUN_APP, CMD_ENTER_BOOT, std::uint8_t{7}}) {
        Core c;
        // Turned on by hand, because the search leaves every button off and the check below would
        // otherwise hold even if the reply did nothing.
        c.view.EnableButton(Button::ERASE, true);
        const auto lines = c.view.Lines();
        c.core.OnLoaderReply(code, VERSION_DATA);
        EXPECT_TRUE(c.view.Enabled().empty()) << int(code);
        EXPECT_EQ(c.view.Lines(), lines) << int(code);
    }
}

TEST(CoreReplies, NoResponseWritesOnlyForRequestsThatWaitForAnAnswer) {
    struct {
        std::uint8_t code;
        bool writes;
    } cases[] = {{CMD_VERSION, true}, {CMD_ERASE, true},    {CMD_PROGRAM, true},
                 {CMD_VERIFY, true},  {CMD_RUN_APP, false}, {CMD_ENTER_BOOT, false}};
    for (const auto& test : cases) {
        Core c;
        c.Connect();
        c.core.OnErase();  // saves the connected states
        // Taken after the click, so only what the missing answer writes is counted.
        const std::size_t before = c.view.Lines().size();
        c.core.OnLoaderNoResponse(test.code);
        EXPECT_EQ(c.view.Lines().size(), before + (test.writes ? 1 : 0)) << int(test.code);
        if (test.writes) {
            EXPECT_EQ(c.view.Lines().back(), "No Response from the device. Operation failed");
            EXPECT_EQ(c.view.Enabled(), CONNECTED_BUTTONS) << int(test.code);
        }
        EXPECT_FALSE(c.core.IsChainActive());
    }
}

TEST(CoreLoad, LoadEnablesProgrammingAndAFailedLoadTakesItAway) {
    Core c;
    c.Connect();
    c.LoadImage();
    // Entries 0 to 2 are the lines of the connection, so the load's own lines start at 3.
    EXPECT_EQ(c.view.Lines()[3], "Firmware file loaded successfully");
    EXPECT_EQ(c.view.Lines()[4], c.image->Path());
    EXPECT_EQ(c.view.Enabled(), (Lines{"Program", "Load File", "Erase", "Verify", "Run Application",
                                       "Erase-Program-Verify", "Firmware Version"}));

    c.view.chooser = brenvo::test::CTestChooser::Cancel();  // the loaded image stays in use
    c.core.OnLoadFile();
    // Cancelling writes the same line as a failure, but no reason follows it and the image held
    // before stays usable. Only the observer's LoadResult tells the two apart.
    EXPECT_EQ(c.view.Lines().back(), "Firmware file loading failed");
    EXPECT_TRUE(c.view.IsButtonEnabled(Button::PROGRAM));
    EXPECT_TRUE(c.view.IsButtonEnabled(Button::ERASE_PROGRAM_VERIFY));

    // The file exists and can be read, so the load fails on its content and not on opening it.
    brenvo::test::TempFile wrongMagic(std::vector<std::uint8_t>(40, 0x11));
    c.view.chooser = brenvo::test::CTestChooser::Path(wrongMagic.Path());
    c.core.OnLoadFile();
    const Lines lines = c.view.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Firmware file loading failed");
    EXPECT_EQ(lines.back(), wrongMagic.Path() +
                                ": neither a firmware image (\"CKZ \") nor an "
                                "Intel HEX file")
        << "the reason follows on a line of its own";
    EXPECT_EQ(c.view.Enabled(), CONNECTED_BUTTONS)
        << "no good image is held: Program, Erase-Program-Verify and Verify go";
    EXPECT_EQ(c.observer.loads, (std::vector<LoadResult>{LoadResult::LOADED, LoadResult::CANCELLED,
                                                         LoadResult::FAILED}));
}

TEST(CoreRequests, ARefusedClickGivesTheButtonsBackAtOnce) {
    Core c;
    c.Connect();
    c.view.EnableButton(Button::PROGRAM, true);  // as if a good image had been loaded once
    c.core.OnProgram();                          // but the engine holds none
    // Program is still listed because a refusal restores the states saved at the click, and it was
    // on at that moment. The core does not work the states out anew from the missing image.
    EXPECT_EQ(c.view.Enabled(),
              (Lines{"Program", "Load File", "Erase", "Run Application", "Firmware Version"}));
    c.core.OnVerify();
    EXPECT_FALSE(c.view.Enabled().empty());
    c.core.OnEraseProgramVerify();  // the erase goes out; no worker runs to send it
    EXPECT_TRUE(c.view.Enabled().empty());
    EXPECT_TRUE(c.core.IsChainActive());
    // The erase's reply makes the core start the chain's next step by itself. That step is
    // refused, and the refusal must end the chain and free the buttons, as no later reply would.
    c.core.OnLoaderReply(CMD_ERASE, nullptr);  // the chained Program is refused: no image
    EXPECT_FALSE(c.core.IsChainActive());
    EXPECT_EQ(c.view.Enabled(),
              (Lines{"Program", "Load File", "Erase", "Run Application", "Firmware Version"}));
    ASSERT_GE(c.observer.ended.size(), 3u);
    EXPECT_EQ(c.observer.ended.back().command, CMD_PROGRAM);
    EXPECT_EQ(c.observer.ended.back().outcome, Outcome::REFUSED);
}

// The core hands its faces the verify verdict and the end of what a button started, so that none
// of them compares CRCs or guesses the chain's last step on its own.
TEST(CoreRequests, EndsCarryTheVerdictAndWhetherTheChainGoesOn) {
    Core c;
    c.Connect();
    c.LoadImage();
    const std::uint8_t goodCrc[] = {0x34, 0x12};
    const std::uint8_t badCrc[] = {0x35, 0x12};
    c.observer.ended.clear();
    // Four clicks follow: a full chain that succeeds, a lone verify that fails, a lone erase, and
    // a chain whose erase gets no answer. They yield six ends, three of them from the first chain.
    c.core.OnEraseProgramVerify();
    c.core.OnLoaderReply(CMD_ERASE, nullptr);
    c.core.OnLoaderReply(CMD_PROGRAM, nullptr);
    c.core.OnLoaderReply(CMD_VERIFY, goodCrc);
    // A matching region reply reports no end yet; the verify's end comes with this last window.
    c.AnswerSweep();
    c.core.OnVerify();
    // 0x1235 differs from the image's 0x1234, so this verify ends at the region and needs no sweep
    // reply.
    c.core.OnLoaderReply(CMD_VERIFY, badCrc);
    c.core.OnErase();
    c.core.OnLoaderReply(CMD_ERASE, nullptr);
    c.core.OnEraseProgramVerify();
    c.core.OnLoaderNoResponse(CMD_ERASE);

    // The part of an OperationEnd this test is about, with equality so that the whole sequence is
    // compared at once.
    struct Seen {
        std::uint8_t command;
        bool chained;
        bool chainEnded;
        bool verified;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const OperationEnd& end : c.observer.ended) {
        seen.push_back({end.command, end.chained, end.chainEnded, end.verified});
    }
    // chainEnded means that what the click started is over, so it is true for a lone verify or
    // erase too. In a chain it is true only for the last end: the verify, or the erase that got no
    // answer.
    EXPECT_EQ(seen, (std::vector<Seen>{{CMD_ERASE, true, false, false},
                                       {CMD_PROGRAM, true, false, false},
                                       {CMD_VERIFY, true, true, true},
                                       {CMD_VERIFY, false, true, false},
                                       {CMD_ERASE, false, true, false},
                                       {CMD_ERASE, true, true, false}}));
}

TEST(CoreRequests, RunApplicationHoldsTheButtonsWhileItsRequestIsOut) {
    Core c;
    c.Connect();
    c.core.OnRunApp();
    // Checked on the raw text, since the line feed that starts the command's line is part of what
    // must be kept.
    EXPECT_TRUE(c.view.logText.ends_with(
        "Bootloader version: 1.10\r\n\nCommand issued to run application\r\n"))
        << c.view.logText;
    EXPECT_TRUE(c.view.Enabled().empty());
    c.core.OnLoaderNoResponse(CMD_RUN_APP);
    EXPECT_EQ(c.view.Enabled(), CONNECTED_BUTTONS);
    EXPECT_EQ(c.view.Lines().back(), "\nCommand issued to run application") << "nothing written";

    c.core.OnRunApp();  // a device that answers instead of leaving ends the request too
    EXPECT_TRUE(c.view.Enabled().empty());
    c.core.OnLoaderReply(CMD_RUN_APP, nullptr);
    EXPECT_EQ(c.view.Enabled(), CONNECTED_BUTTONS);
}

TEST(CoreRequests, ImageThatStopsReadingEndsTheChainWithAFailure) {
    Core c;
    c.Connect();
    c.LoadImage();
    c.core.OnEraseProgramVerify();
    c.core.OnLoaderReply(CMD_ERASE, nullptr);
    EXPECT_TRUE(c.core.IsChainActive());
    // Given through the notice entry point, as this failure is neither a reply nor a missing
    // answer. It names the command it belongs to, here the chain's Program step.
    c.core.HandleNotice(WM_LOADER_IMAGE_FAILED, CMD_PROGRAM, 0);
    EXPECT_FALSE(c.core.IsChainActive());
    EXPECT_EQ(c.view.Lines().back(), TEXT_IMAGE_READ_FAILED);
    for (const std::string& line : c.view.Lines()) {
        EXPECT_NE(line, "Programming completed");
    }
    EXPECT_FALSE(c.view.Enabled().empty()) << "the states saved at the click come back";
}

TEST(CoreTimer, ProgressShowsTheWholeRecordCount) {
    Core c;
    c.Connect();
    // 70000 records: more than the 16 bits a progress range once took.
    c.image.emplace(brenvo::test::ImageFileBytes({.recordCount = 70000,
                                                  .verifyAddress = 0x1000,
                                                  .verifyLength = 0x10,
                                                  .imageCrc = 0x1234,
                                                  .records = std::vector<Bytes>(70000, {0x01})}));
    c.view.chooser = brenvo::test::CTestChooser::Loaded(
        brenvo::test::UncheckedLoad(c.image->Content(), c.image->Path()));
    c.core.OnLoadFile();
    c.core.OnProgram();
    // The bar moves on a tick and not on the click. With no replies coming in, it stays at the
    // first chunk while its range already covers the whole file; cut to 16 bits, 70000 would be
    // 4464.
    c.Tick();
    EXPECT_EQ(c.view.progressMax, 70000);
    EXPECT_EQ(c.view.progressPos, static_cast<int>(CHUNK_RECORDS))
        << "records read into the first chunk";
}

TEST(CoreTimer, OtherTimerIdsDoNothing) {
    Core c;
    const auto lines = c.view.Lines();
    c.core.OnTimer(1);
    c.core.OnTimer(3);
    // One tick of the supervisor's timer during the search would have moved the bar to 5.
    EXPECT_EQ(c.view.progressPos, 0);
    EXPECT_EQ(c.view.Lines(), lines);
}

TEST(CoreTimer, SearchSweepsTheBarAndWrapsPastItsEnd) {
    Core c;
    for (int tick = 1; tick <= 20; ++tick) {
        c.Tick();
        EXPECT_EQ(c.view.progressPos, tick * 5) << tick;
    }
    c.Tick();
    EXPECT_EQ(c.view.progressPos, 5) << "100 + 5 starts over";
    // Reaching the end exactly is allowed, so 95 + 5 stays at 100. Only a step beyond it starts
    // again from the lower bound, and that step is still taken: 0 + 5.
    EXPECT_EQ(StepWithWrap(100, 5, 0, 100), 5);
    EXPECT_EQ(StepWithWrap(95, 5, 0, 100), 100);
}

#ifndef _WIN32
// The log file stops taking lines mid-run (a file-size limit here; a full disk is the same failed
// write): the log pane says so once, right after the first line the file lost, and the window goes
// on. In a child process of its own, as the limit holds for the whole process.
TEST(CoreShell, ALogFileThatStopsTakingLinesIsToldOnceInTheLog) {
    // Runs in the child and must leave through std::exit: 0 when the log matches, 1 when it
    // differs, 2 when no log file could be opened.
    const auto run = [] {
        // The process id keeps runs that go on at the same time out of each other's folder.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("brenvo-core-log-" + std::to_string(::getpid()));
        CRunLog runLog("brenvo-loader", "1.2.0", {}, RunLogSettings{true, folder.string()});
        if (!runLog.IsOpen()) {
            std::cerr << "no log file: " << runLog.Warning();
            std::exit(2);
        }
        // The header is in; not one byte more goes.
        const auto size = static_cast<rlim_t>(std::filesystem::file_size(*runLog.Path()));
        // With the limit at the present size, the next write fails with EFBIG, the "File too
        // large" expected below. SIGXFSZ has to be ignored for that, as its default action would
        // kill the process.
        const rlimit limit{size, size};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // A plain Rig and not Core, whose constructor would run OnInitDialog before the run log is
        // set; the first line would then never reach the file.
        Rig rig(std::make_shared<hid::CMemoryHidPlatform>());
        rig.core.SetRunLog(&runLog);
        rig.core.OnInitDialog();
        rig.core.AppendLog("a later line");
        const Lines lines = rig.view.Lines();
        // The warning stands right behind the line that was lost, and the later line, lost as
        // well, brings no second one.
        const Lines wanted = {
            "Waiting for device @44.1KHz ...",
            "Warning: the log file " + *runLog.Path() + " is incomplete: File too large",
            "a later line"};
        // Done by hand before leaving, since std::exit does not run the destructors of local
        // objects.
        std::filesystem::remove_all(folder);
        for (const std::string& line : lines) {
            std::cerr << line << "\n";
        }
        std::exit(lines == wanted ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace brenvo::ui::test
