// The engine and the simulated device end to end, over the HID platform seam, with real threads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ImageBuilder.h"
#include "ImageBytes.h"
#include "LoaderSession.h"
#include "SimDevice.h"

namespace brenvo::sim {
namespace {

using namespace std::chrono_literals;

// A gtest ASSERT needs a function returning void, so a failed parse is only recorded here and the
// caller goes on with whatever map came out.
std::map<std::uint32_t, std::uint8_t> SampleMemory() {
    std::ifstream in(BRENVO_SAMPLE_HEX);
    const HexResult hex = ParseIntelHex(in);
    EXPECT_TRUE(hex.ok) << hex.error;
    return hex.file.Memory();
}

// Member order matters. The session's callback writes to lines and the engine is built on device,
// so both must exist first; destruction runs the other way, session before engine before device.
// The callback holds this, so a Rig must stay where it was built.
struct Rig {
    explicit Rig(SimConfig config = {})
        : device(CSimDevice::Create(std::move(config))),
          engine(device),
          session(engine, [this](const std::string& line) { lines.push_back(line); }) {}

    bool Load(const std::string& path) {
        CFixedChooser chooser(path);
        return engine.LoadImage(chooser);
    }
    // Counts what reached the device, resends and the connection's own requests included. The
    // first byte of a request is its command.
    int RequestsOf(std::uint8_t code) {
        int count = 0;
        for (const Bytes& request : device->Requests()) {
            count += request[0] == code;
        }
        return count;
    }

    std::vector<std::string> lines;
    std::shared_ptr<CSimDevice> device;
    CLoaderEngine engine;
    CLoaderSession session;
};

SimConfig InBootloader() {
    SimConfig config;
    config.startInBootloader = true;
    return config;
}

// An image of a few bytes at the start of the application flash, unlike the sample's.
test::TempFile OtherImage() {
    // The first record sets the upper half of the address to 0x1D00 and the second puts four bytes
    // at offset 0x4000, so the data lands at 0x1D004000.
    std::istringstream hex(":020000041D00DD\n:0440000001020304B2\n:00000001FF\n");
    return test::TempFile(BuildImage(ParseIntelHex(hex).file, {}).image);
}

TEST(Session, FromApplicationModeToAVerifiedImageAndBack) {
    Rig rig;
    ASSERT_TRUE(rig.session.Connect(10s));
    // Compares the whole log, so a missing, extra or reordered line fails as well as a changed
    // one.
    EXPECT_EQ(rig.lines,
              (std::vector<std::string>{
                  "Waiting for device @44.1KHz ...", "DEVICE FOUND!!! Enter bootloader now ...",
                  "Waiting BOOTLOADER ...", "BOOTLOADER FOUND !!!", "BOOTLOADER connected",
                  "Device serial number: abc-1", "Bootloader version: 1.10"}));
    ASSERT_TRUE(rig.Load(BRENVO_SAMPLE_IMAGE));
    EXPECT_TRUE(rig.session.EraseProgramVerify());
    EXPECT_EQ(rig.lines.back(), "Verification successfull");

    const auto flash = rig.device->Flash();
    std::size_t checked = 0;
    for (const auto& [address, value] : SampleMemory()) {
        // The flash contents are indexed by offset, so the base address comes off first.
        ASSERT_EQ(flash[address - 0x1D000000], value) << std::hex << address;
        ++checked;
    }
    // Without a floor on the count, an empty map from a failed parse would pass the loop above
    // without checking anything.
    EXPECT_GT(checked, 20000u);

    const std::vector<std::string> removed = rig.session.RemovedPaths();
    ASSERT_EQ(removed.size(), 1u) << "the application-mode device left for its bootloader";
    EXPECT_FALSE(rig.session.OpenDeviceRemoved()) << "that was not the bootloader now open";
    // One try with a 10 ms timeout, because the device leaves for its application instead of
    // answering. That is why the notice read at the end is a missing response although the command
    // worked.
    EXPECT_TRUE(rig.engine.SendCommand(CMD_RUN_APP, 1, 10));
    // Polls for about two seconds at most; the check after the loop tells a device that came back
    // from a loop that ran out.
    for (int i = 0; i < 200 && rig.device->Mode() != SimMode::APPLICATION; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rig.device->Mode(), SimMode::APPLICATION);
    EXPECT_EQ(rig.session.RemovedPaths().size(), 2u);
    EXPECT_TRUE(rig.session.OpenDeviceRemoved()) << "the loader hears its bootloader leave";
    const auto notice = rig.session.WaitNotice(1s);
    ASSERT_TRUE(notice) << "the unanswered try is reported, for the window to pass over";
    EXPECT_EQ(notice->message, WM_LOADER_NO_RESPONSE);
    EXPECT_EQ(notice->code, CMD_RUN_APP);
}

TEST(Session, WrongImageFailsVerification) {
    Rig rig(InBootloader());
    ASSERT_TRUE(rig.session.Connect(5s));
    ASSERT_TRUE(rig.Load(BRENVO_SAMPLE_IMAGE));
    ASSERT_TRUE(rig.session.EraseProgramVerify());

    const test::TempFile other = OtherImage();
    ASSERT_TRUE(rig.Load(other.Path()));
    // The device still holds the sample while the engine now expects the other image's CRC. Verify
    // gets an ordinary reply all the same: the device reports the CRC it computed, and the
    // mismatch shows only when that is compared with the expected value.
    const auto verify = rig.session.Run(CMD_VERIFY, 3, 5000);
    ASSERT_TRUE(verify && verify->message == WM_LOADER_REPLY);
    // The CRC arrives low byte first, so 0x34 0x12 reads as 0x1234. The cast brings the int result
    // of the shift and OR back to 16 bits.
    EXPECT_NE(static_cast<std::uint16_t>(verify->data[0] | verify->data[1] << 8),
              rig.engine.GetExpectedCrc());

    // Programming it over the sample without an erase leaves bits the flash cannot set again.
    const auto program = rig.session.Run(CMD_PROGRAM, 3, 5000);
    // Programming is acknowledged even though the flash could not take every bit, so only the
    // verify that follows can show the failure.
    ASSERT_TRUE(program && program->message == WM_LOADER_REPLY && program->code == CMD_PROGRAM);
    const auto again = rig.session.Run(CMD_VERIFY, 3, 5000);
    ASSERT_TRUE(again && again->message == WM_LOADER_REPLY);
    EXPECT_NE(static_cast<std::uint16_t>(again->data[0] | again->data[1] << 8),
              rig.engine.GetExpectedCrc());
}

// The requests field leaves out the CMD_VERSION sent by Connect; the test adds it back when it
// compares. Fault entries do count it, so a fault meant for the test's own version request names
// occurrence 2.
struct FaultCase {
    const char* name;
    std::vector<SimFault> faults;
    std::uint8_t code;
    std::uint16_t tries, timeoutMs;
    std::vector<unsigned> notices;  // messages in order, all for `code`
    int requests;                   // requests of `code` the device saw
};

// gtest finds this by argument-dependent lookup, so it must stay in FaultCase's namespace.
// Failures then print the case's name instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheWayTheLoaderExpects) {
    const FaultCase& c = GetParam();
    SimConfig config = InBootloader();
    config.faults = c.faults;
    // The word is sent low byte first from data[2] on, as 0x10 0x30 0x20 0x10, which is why the
    // checks below look for 0x10 at data[2] and data[5].
    config.serialWord1 = 0x10203010;  // a DLE in the version reply, for the split case
    Rig rig(config);
    ASSERT_TRUE(rig.session.Connect(5s));  // the connection's CMD_VERSION is the first one
    ASSERT_TRUE(rig.Load(BRENVO_SAMPLE_IMAGE));
    ASSERT_TRUE(rig.engine.SendCommand(c.code, c.tries, c.timeoutMs));
    std::vector<unsigned> seen;
    // Ends only after 1500 ms without a notice, so that an unwanted second one is caught too. The
    // late reply dropped after a 100 ms timeout is due at 500 ms, well inside this wait. A new
    // case must keep its longest silence below this limit.
    while (auto notice = rig.session.WaitNotice(1500ms)) {
        EXPECT_EQ(notice->code, c.code);
        seen.push_back(notice->message);
        if (notice->message == WM_LOADER_REPLY && c.code == CMD_VERSION) {
            EXPECT_EQ(notice->data[2], 0x10) << "the reply's data arrives whole";
            EXPECT_EQ(notice->data[5], 0x10);
        }
    }
    EXPECT_EQ(seen, c.notices);
    EXPECT_EQ(rig.RequestsOf(c.code), c.requests + (c.code == CMD_VERSION ? 1 : 0));
}

constexpr unsigned REPLY = WM_LOADER_REPLY;
constexpr unsigned SILENCE = WM_LOADER_NO_RESPONSE;

// A fault gives its kind, command, occurrence and, for late replies, a delay. In
// "bad_crc_then_good_on_the_next_try" the second version request gets a broken reply, the loader
// waits out 300 ms and sends a third, which is answered: one REPLY, two requests. Occurrence 0 has
// to cover all three erase tries for that case to end in silence. In the unplug case the third
// program request takes the device away, so later tries never reach it and the count stays at 3.
INSTANTIATE_TEST_SUITE_P(
    Sim, Faults,
    ::testing::Values(
        FaultCase{"no_reply_runs_out_of_tries",
                  {{FaultKind::NO_REPLY, CMD_ERASE, 0}},
                  CMD_ERASE,
                  3,
                  200,
                  {SILENCE},
                  3},
        FaultCase{"bad_crc_is_no_reply",
                  {{FaultKind::BAD_CRC, CMD_VERSION, 2}},
                  CMD_VERSION,
                  1,
                  300,
                  {SILENCE},
                  1},
        FaultCase{"bad_crc_then_good_on_the_next_try",
                  {{FaultKind::BAD_CRC, CMD_VERSION, 2}},
                  CMD_VERSION,
                  3,
                  300,
                  {REPLY},
                  2},
        FaultCase{"late_but_within_the_timeout",
                  {{FaultKind::LATE_REPLY, CMD_ERASE, 1, 150ms}},
                  CMD_ERASE,
                  3,
                  1000,
                  {REPLY},
                  1},
        FaultCase{"late_after_the_last_try_is_dropped",
                  {{FaultKind::LATE_REPLY, CMD_VERSION, 2, 500ms}},
                  CMD_VERSION,
                  1,
                  100,
                  {SILENCE},
                  1},
        FaultCase{"garbage_before_the_reply",
                  {{FaultKind::GARBAGE_BEFORE, CMD_VERSION, 2}},
                  CMD_VERSION,
                  1,
                  500,
                  {REPLY},
                  1},
        // Two reports take two passes, so only a try that is not the last can wait for them.
        FaultCase{"reply_split_at_a_dle",
                  {{FaultKind::SPLIT_AT_DLE, CMD_VERSION, 2}},
                  CMD_VERSION,
                  2,
                  500,
                  {REPLY},
                  1},
        FaultCase{"other_command_byte_is_dropped_and_the_request_sent_again",
                  {{FaultKind::WRONG_COMMAND, CMD_ERASE, 1}},
                  CMD_ERASE,
                  3,
                  300,
                  {REPLY},
                  2},
        FaultCase{"unplugged_while_programming",
                  {{FaultKind::UNPLUG, CMD_PROGRAM, 3}},
                  CMD_PROGRAM,
                  3,
                  200,
                  {SILENCE},
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, UnplugMidProgrammingIsHeard) {
    SimConfig config = InBootloader();
    config.faults = {{FaultKind::UNPLUG, CMD_PROGRAM, 5}};
    Rig rig(config);
    ASSERT_TRUE(rig.session.Connect(5s));
    ASSERT_TRUE(rig.Load(BRENVO_SAMPLE_IMAGE));
    // The loss shows up in two separate ways: the operation fails for want of a reply, and the
    // session also hears that the open device was removed.
    EXPECT_FALSE(rig.session.EraseProgramVerify());
    EXPECT_EQ(rig.lines.back(), "No Response from the device. Operation failed");
    EXPECT_TRUE(rig.session.OpenDeviceRemoved());
}

TEST(Session, BootloaderThatNeverComesBackOrAWrongGuardLeavesTheLoaderSearching) {
    // One engine at a time, as in the program: the engine's statics are process-wide.
    {
        SimConfig stayAway;
        stayAway.faults = {{FaultKind::STAY_AWAY, CMD_ENTER_BOOT, 1}};
        Rig gone(stayAway);
        EXPECT_FALSE(gone.session.Connect(1500ms));
        EXPECT_EQ(gone.device->Mode(), SimMode::ABSENT);
    }
    SimConfig otherGuard;
    // Differs from the right guard in a single bit, so the device has to compare the whole value
    // to ignore it.
    otherGuard.enterBootGuard = ENTER_BOOT_GUARD ^ 1;
    Rig stubborn(otherGuard);
    EXPECT_FALSE(stubborn.session.Connect(1500ms));
    EXPECT_EQ(stubborn.device->Mode(), SimMode::APPLICATION) << "a wrong guard is ignored";
    EXPECT_EQ(stubborn.RequestsOf(CMD_ENTER_BOOT), 1) << "sent once; the loader does not insist";
}

TEST(Session, ChunkWithABadRecordIsRejectedAndTheTriesRunOut) {
    std::istringstream hex(":020000041D00DD\n:0440000001020304B2\n:00000001FF\n");
    Bytes image = BuildImage(ParseIntelHex(hex).file, {}).image;
    // Skips the 32-byte header, the 8 bytes of the address record with its length byte, and the
    // data record's own length byte. Index 8 of the data record is then its last byte, after one
    // count, two offset, one type and four data bytes.
    image[32 + 8 + 1 + 8] ^= 0x01;  // the data record's checksum
    const test::TempFile file(image);
    Rig rig(InBootloader());
    ASSERT_TRUE(rig.session.Connect(5s));
    // Loading succeeds in spite of the changed byte, so the bad record gets as far as the device,
    // which is what this test needs.
    ASSERT_TRUE(rig.Load(file.Path()));
    const auto outcome = rig.session.Run(CMD_PROGRAM, 2, 200);
    ASSERT_TRUE(outcome);
    // The device answers a rejected chunk with silence, not an error, so the loader sends the same
    // chunk again until its two tries are used up.
    EXPECT_EQ(outcome->message, WM_LOADER_NO_RESPONSE);
    EXPECT_EQ(rig.RequestsOf(CMD_PROGRAM), 2);
}

}  // namespace
}  // namespace brenvo::sim
