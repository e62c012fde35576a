// The flasher's parts that need no device: the digest, the fault syntax, the progress figures,
// and the system's reason for a path that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DeviceList.h"
#include "MemoryHidPlatform.h"
#include "ProgressLine.h"
#include "Protocol.h"
#include "ReportFile.h"
#include "Sha256.h"
#include "SimFaultOption.h"

namespace brenvo::flash {
namespace {

using sim::FaultKind;
using namespace std::chrono_literals;

// The iterator pair sets the length, so no terminating zero is included and an empty string gives
// an empty vector.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The inputs cover different padding cases. SHA-256 works in 64-byte blocks and appends one marker
// byte and an 8-byte length, so the empty message still takes one block of padding.
TEST(FlashSha256, KnownVectors) {
    EXPECT_EQ(Sha256Hex(Bytes("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(Bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes: with 9 bytes of padding it comes to 65, one too many for a single
    // block, so the length falls into a second one.
    EXPECT_EQ(Sha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes fill exactly 15625 blocks, which leaves the padding a block of its own. The
    // parentheses matter: they mean a count and a value, where braces would list two elements.
    EXPECT_EQ(Sha256Hex(std::vector<std::uint8_t>(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The report's temporary name beside its target, ".TARGET-" + 10 bytes: never past the system's
// 255, never cut inside a UTF-8 character.
TEST(FlashReportTempName, FitsTheNameLimitAndCutsBetweenCharacters) {
    // With 10 bytes kept for the tail, 245 remain for the prefix. The leading dot and the closing
    // dash take two of them, which leaves 243 for the target's name.
    constexpr std::size_t TAIL = 10;
    std::string twoByte;  // "ж" 125 times: 250 bytes
    for (int i = 0; i < 125; ++i) {
        // Spelling out the two bytes keeps the test independent of the encoding the source is
        // compiled with.
        twoByte += "\xd0\xb6";
    }
    const struct {
        const char* name;
        std::string target;
        std::string prefix;
    } cases[] = {
        {"short_kept_whole", "report.json", ".report.json-"},
        {"exactly_the_room", std::string(243, 'r'), "." + std::string(243, 'r') + "-"},
        {"ascii_cut_to_the_room", std::string(250, 'r'), "." + std::string(243, 'r') + "-"},
        // 243 bytes would end inside the 122nd character: 242 is the last boundary.
        {"two_byte_characters_cut_between", twoByte, "." + twoByte.substr(0, 242) + "-"},
    };
    for (const auto& c : cases) {
        const std::string prefix = TempPrefixFor(c.target, TAIL);
        EXPECT_EQ(prefix, c.prefix) << c.name;
        // Checked apart from the exact text, so an expected prefix that was itself too long would
        // still fail.
        EXPECT_LE(prefix.size() + TAIL, FILE_NAME_LIMIT) << c.name;
    }
}

// The rows also pin what an omitted part becomes: command 0, occurrence 1 and delay 0. An explicit
// @0 is accepted and stays 0, distinct from leaving it out. For example, late-reply:version@2+6000
// sets all the parts, while unplug sets only the kind.
TEST(FlashSimFault, EveryPartOfTheSyntax) {
    struct {
        const char* text;
        FaultKind kind;
        std::uint8_t command;
        int occurrence;
        int delayMs;
    } good[] = {
        {"no-reply:erase@0", FaultKind::NO_REPLY, CMD_ERASE, 0, 0},
        {"unplug", FaultKind::UNPLUG, 0, 1, 0},
        {"bad-crc@3", FaultKind::BAD_CRC, 0, 3, 0},
        {"late-reply:verify+300", FaultKind::LATE_REPLY, CMD_VERIFY, 1, 300},
        {"late-reply:version@2+6000", FaultKind::LATE_REPLY, CMD_VERSION, 2, 6000},
        {"stay-away:enter-boot", FaultKind::STAY_AWAY, CMD_ENTER_BOOT, 1, 0},
        {"split-at-dle:run-app", FaultKind::SPLIT_AT_DLE, CMD_RUN_APP, 1, 0},
        {"garbage-before:program@0", FaultKind::GARBAGE_BEFORE, CMD_PROGRAM, 0, 0},
        {"wrong-command:verify", FaultKind::WRONG_COMMAND, CMD_VERIFY, 1, 0},
        {"block-writes:erase", FaultKind::BLOCK_WRITES, CMD_ERASE, 1, 0},
        {"block-writes:program@0+700", FaultKind::BLOCK_WRITES, CMD_PROGRAM, 0, 700},
    };
    for (const auto& row : good) {
        const FaultParse parsed = ParseSimFault(row.text);
        // A failed parse ends the whole test here, because the fields below have no meaning
        // without a successful one. The rows after it, and the bad ones, are then not run.
        ASSERT_TRUE(parsed.ok) << row.text << ": " << parsed.error;
        EXPECT_EQ(parsed.fault.kind, row.kind) << row.text;
        EXPECT_EQ(parsed.fault.command, row.command) << row.text;
        EXPECT_EQ(parsed.fault.occurrence, row.occurrence) << row.text;
        // count() gives the bare number of ticks, so this comparison relies on the delay being
        // held in milliseconds.
        EXPECT_EQ(parsed.fault.delay.count(), row.delayMs) << row.text;
    }
    // Late-reply is refused without a delay, whereas block-writes above is accepted with or
    // without one. An empty command after the colon is an error, not the same as having no colon.
    struct {
        const char* text;
        const char* complaint;
    } bad[] = {
        {"no_reply", "unknown fault kind"},
        {"no-reply:flash", "unknown command"},
        {"no-reply:", "unknown command"},
        {"no-reply@", "occurrence"},
        {"no-reply@-1", "occurrence"},
        {"no-reply@1x", "occurrence"},
        {"no-reply@0:erase", "occurrence"},  // the parts stand in their order
        {"late-reply:erase", "needs its delay"},
        {"late-reply+", "delay after +"},
        {"bad-crc+10", "late-reply and block-writes only"},
    };
    for (const auto& row : bad) {
        const FaultParse parsed = ParseSimFault(row.text);
        EXPECT_FALSE(parsed.ok) << row.text;
        // Only a fragment of the message is matched, so its wording can change around the part
        // that names the mistake.
        EXPECT_NE(parsed.error.find(row.complaint), std::string::npos)
            << row.text << ": " << parsed.error;
    }
}

TEST(FlashProgress, ProgrammingShowsPercentThroughputAndTimeLeft) {
    ProgressSample sample;
    sample.phase = "program";
    sample.elapsed = 2.5s;
    sample.sinceChange = 0.5s;  // the count was taken 2 s in
    sample.bytesDone = 6144;
    sample.bytesTotal = 24576;
    // 6 KiB in 2 s: 3 KiB/s; 18 KiB to go is 6 s from the count, 5.5 s from now.
    EXPECT_EQ(FormatProgress(sample), "program   25%  6.0/24.0 KiB  3.0 KiB/s  0:06 left");
    // With nothing written there is no rate to divide by, so the throughput and the time left
    // become dashes while the percentage and the totals stay.
    sample.bytesDone = 0;
    EXPECT_EQ(FormatProgress(sample), "program    0%  0.0/24.0 KiB  -- KiB/s  --:-- left");

    // Without a byte total the line has only the elapsed time, here 0.44 s shown to one decimal.
    // Setting a limit, as the search sample does, adds the "of 30 s" part.
    ProgressSample erase;
    erase.phase = "erase";
    erase.elapsed = 0.44s;
    EXPECT_EQ(FormatProgress(erase), "erase  0.4 s");
    ProgressSample search;
    search.phase = "search";
    search.elapsed = 3s;
    search.limit = 30s;
    EXPECT_EQ(FormatProgress(search), "search  3.0 s of 30 s");
}

TEST(FlashProgress, ATerminalRedrawsInPlaceAndAPipeGetsPlainLines) {
    ProgressSample sample;
    sample.phase = "program";
    sample.elapsed = 1s;
    sample.bytesDone = 1024;
    sample.bytesTotal = 2048;

    // The carriage return goes back to the line's start and the escape sequence erases from the
    // cursor to its end. Erasing after the text removes what a longer earlier line left behind,
    // and Clear repeats both with no text between.
    std::ostringstream terminal;
    CProgressDisplay onTerminal(terminal, true);
    onTerminal.Update(sample);
    onTerminal.Clear();
    EXPECT_EQ(terminal.str(), "\rprogram   50%  1.0/2.0 KiB  1.0 KiB/s  0:01 left\x1b[K\r\x1b[K");

    // Update and Clear write nothing to a pipe, so the single line comes from PhaseDone and ends
    // in a newline. The sample's ending is left at its default, which is reported as a success.
    std::ostringstream pipe;
    CProgressDisplay onPipe(pipe, false);
    onPipe.Update(sample);
    onPipe.Clear();
    onPipe.PhaseDone(sample);
    EXPECT_EQ(pipe.str(), "program  1.0/2.0 KiB in 1.0 s, 1.0 KiB/s\n");
}

// A phase that did not succeed never closes with "done": its line says how it ended.
TEST(FlashProgress, APhaseThatFailedSaysHowItEnded) {
    ProgressSample verify;
    verify.phase = "verify";
    verify.elapsed = 10.44s;
    verify.ending = "no-response";
    EXPECT_EQ(FormatPhaseDone(verify), "verify  no response after 10.4 s");
    // The phase name already opens the line, so this ending is shortened to "failed" instead of
    // repeating "verify".
    verify.ending = "verify-failed";
    EXPECT_EQ(FormatPhaseDone(verify), "verify  failed after 10.4 s");
    verify.ending = "ok";
    EXPECT_EQ(FormatPhaseDone(verify), "verify  done in 10.4 s");

    // A phase with a byte total keeps the amount reached when it is cut short, 11264 bytes being
    // 11.0 KiB, but gives no throughput.
    ProgressSample program;
    program.phase = "program";
    program.elapsed = 0.9s;
    program.bytesDone = 11264;
    program.bytesTotal = 24576;
    program.ending = "interrupted";
    EXPECT_EQ(FormatPhaseDone(program), "program  11.0/24.0 KiB, interrupted after 0.9 s");
}

// --list shows the device's own strings where the system tells them, and nothing in their place
// where it does not; they are the device's words, so a control character in them is spelled out.
TEST(FlashList, TheDevicesStringsAreShownWhereKnown) {
    hid::CMemoryHidPlatform platform;
    platform.Plug({"/dev/hidraw2", DEVICE_VID, APP_MODE_PID, "1-2.3", "Brenvo USB Audio", "0A17"});
    // The raw newline would break the listing into two lines, so it must come out as a backslash
    // and an n. Being unopenable replaces the closing "openable" with the system's reason, and the
    // device is still listed.
    platform.Plug({"/dev/hidraw5", DEVICE_VID, BOOTLOADER_PID, "1-4", "Boot\nloader", ""},
                  /*openable=*/false);
    platform.Plug({"/dev/hidraw7", DEVICE_VID, BOOTLOADER_PID, "", "", "X1"});
    platform.Plug({"/dev/hidraw9", DEVICE_VID, APP_MODE_PID, "", "", ""});
    std::vector<std::string> lines;
    for (const ListedInterface& listed : ListInterfaces(platform)) {
        lines.push_back(DescribeInterface(listed));
    }
    // Comparing whole vectors also fixes the number and order of the lines, which follow the order
    // of plugging in. An empty location shows as a dash to hold its column, while an empty product
    // or serial disappears together with its label.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "application  1-2.3  /dev/hidraw2  04d8:f343  product \"Brenvo USB Audio\"  "
                  "serial \"0A17\"  openable",
                  "bootloader   1-4  /dev/hidraw5  04d8:003c  product \"Boot\\nloader\"  "
                  "not openable: Permission denied",
                  "bootloader   -  /dev/hidraw7  04d8:003c  serial \"X1\"  openable",
                  "application  -  /dev/hidraw9  04d8:f343  openable",
              }));
}

}  // namespace
}  // namespace brenvo::flash
