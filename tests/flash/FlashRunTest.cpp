// brenvo-flash run in-process against the simulated device in fast timing: a table of runs, each
// a fault or an input, with the exit code, the log lines that must appear, and the device's flash
// compared with the sample firmware afterwards. No run may exit 0 with an operation that verifies
// unless the flash holds the image.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "DeviceLock.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "FlashOptions.h"
#include "FlashRunHarness.h"
#include "ImageBuilder.h"
#include "MemoryHidPlatform.h"
#include "Sha256.h"
#include "SyntheticFirmware.h"
#include "Version.h"

namespace brenvo::flash::test {
namespace {

using Lines = std::vector<std::string>;

// Full log of a run with no operation flags. InOrder compares whole lines, so every entry must
// equal the tool's text to the letter, the spelling "successfull" included: the same literal
// decides further down whether a row expects "success" or "done". The image path stands as a line
// of its own because the log names the loaded file.
const Lines CHAIN_LINES = {"Waiting for device @44.1KHz ...",
                           "DEVICE FOUND!!! Enter bootloader now ...",
                           "Waiting BOOTLOADER ...",
                           "BOOTLOADER FOUND !!!",
                           "BOOTLOADER connected",
                           "Device serial number: abc-1",
                           "Bootloader version: 1.10",
                           "Firmware file loaded successfully",
                           BRENVO_SAMPLE_IMAGE,
                           "Flash Erased",
                           "Programming completed",
                           "Verification successfull"};
const char* const NO_RESPONSE = "No Response from the device. Operation failed";

// Whether `wanted` appears in `lines` in this order (others may stand between).
bool InOrder(const Lines& lines, const Lines& wanted) {
    // One forward pass: each wanted line is searched from just behind the previous match, so lines
    // in the wrong order run the search to the end and fail. An empty `wanted` is satisfied by any
    // log.
    auto at = lines.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return false;
        }
        // Steps past the match so that one log line cannot serve two entries: wanted {"A", "A"}
        // needs "A" twice in the log.
        ++at;
    }
    return true;
}

// How a row's flash is judged afterwards. IMAGE and NOT_IMAGE ask whether the flash equals the
// sample, so NOT_IMAGE covers a blank device as well as a half-programmed one. UNTOUCHED looks at
// the requests instead of the contents: neither an erase nor a program request may have reached
// the device.
enum class FlashAfter { IMAGE, ERASED, NOT_IMAGE, UNTOUCHED };

// One run of the table, filled by position. The last two members have defaults, so a row may stop
// after `flash`; a row that needs errorText has to spell out programmedBefore as well, which is
// why several rows carry a plain `false`.
struct RunCase {
    const char* name;
    std::vector<std::string> args;  // behind --simulate=fast
    int exitCode;
    Lines lines;  // in this order
    FlashAfter flash;
    bool programmedBefore = false;  // run on a device that already holds the image
    // Checked for failing rows alone. Left empty it matches any output, since find("") returns 0,
    // so such a row rests on its exit code, log lines and flash.
    std::string errorText = {};     // in the result line
};

// googletest prints a failing parameter through this operator. It has to stay in RunCase's
// namespace to be found by argument-dependent lookup; without it the struct would be shown as a
// dump of its bytes.
std::ostream& operator<<(std::ostream& out, const RunCase& row) {
    return out << row.name;
}

// These strings and CHAIN_LINES are built at run time, in the order they are defined in this file,
// and RUNS copies them. They must stay above RUNS, or its rows would copy strings that are not
// constructed yet.
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;
const std::string HEX = BRENVO_SAMPLE_HEX;

// A fault reads kind:command. Bare it strikes once, so a bad-crc:program run recovers; @5 picks
// the fifth occurrence; @0 strikes at every one, so the tries run out and the operation fails;
// +300 sets a delay. The erase_only and verify_only rows start on a programmed device: on a blank
// one the erase would prove nothing and the verify would fail. The blank-device row passes --run
// as well, to show that a failed verify holds the run command back.
const RunCase RUNS[] = {
    {"chain_from_application_mode", {IMAGE}, EXIT_OK, CHAIN_LINES, FlashAfter::IMAGE},
    {"hex_input_names_the_hex_file",
     {HEX},
     EXIT_OK,
     {"Firmware file loaded successfully", HEX, "Verification successfull"},
     FlashAfter::IMAGE},
    {"single_buttons_in_order",
     {IMAGE, "--erase", "--program", "--verify"},
     EXIT_OK,
     {"Flash Erased", "Programming completed", "Verification successfull"},
     FlashAfter::IMAGE},
    {"erase_only", {"--erase"}, EXIT_OK, {"Flash Erased"}, FlashAfter::ERASED, true},
    {"verify_only_of_a_flashed_device",
     {IMAGE, "--verify"},
     EXIT_OK,
     {"Verification successfull"},
     FlashAfter::IMAGE,
     true},
    {"verify_of_a_blank_device_fails_and_runs_nothing",
     {IMAGE, "--verify", "--run"},
     EXIT_OPERATION_FAILED,
     {"Verification failed"},
     FlashAfter::NOT_IMAGE,
     false,
     "verification failed"},
    {"bad_crc_once_is_tried_again",
     {IMAGE, "--sim-fault", "bad-crc:program"},
     EXIT_OK,
     {"Programming completed", "Verification successfull"},
     FlashAfter::IMAGE},
    {"garbage_before_the_verify_reply",
     {IMAGE, "--sim-fault", "garbage-before:verify"},
     EXIT_OK,
     {"Verification successfull"},
     FlashAfter::IMAGE},
    {"verify_reply_split_at_dle",
     {IMAGE, "--sim-fault", "split-at-dle:verify"},
     EXIT_OK,
     {"Verification successfull"},
     FlashAfter::IMAGE},
    {"late_verify_reply_within_its_time",
     {IMAGE, "--sim-fault", "late-reply:verify+300"},
     EXIT_OK,
     {"Verification successfull"},
     FlashAfter::IMAGE},
    {"reply_with_another_command_is_dropped_and_the_chunk_sent_again",
     {IMAGE, "--sim-fault", "wrong-command:program"},
     EXIT_OK,
     {"Programming completed", "Verification successfull"},
     FlashAfter::IMAGE},
    {"replies_that_always_carry_another_command_are_no_replies",
     {IMAGE, "--sim-fault", "wrong-command:program@0"},
     EXIT_OPERATION_FAILED,
     {"Flash Erased", "No Response from the device. Operation failed"},
     FlashAfter::NOT_IMAGE},
    {"version_reply_split_at_dle_across_reports",
     {IMAGE, "--sim-fault", "split-at-dle:version"},
     EXIT_OK,
     {"BOOTLOADER connected", "Verification successfull"},
     FlashAfter::IMAGE},
    {"unplugged_while_programming",
     {IMAGE, "--sim-fault", "unplug:program@5"},
     EXIT_DEVICE_GONE,
     {"Flash Erased", "LOADER disconnected"},
     FlashAfter::NOT_IMAGE,
     false,
     "went away during program"},
    {"bootloader_never_comes",
     {IMAGE, "--wait", "2", "--sim-fault", "stay-away:enter-boot"},
     EXIT_NO_DEVICE,
     {"DEVICE FOUND!!! Enter bootloader now ..."},
     FlashAfter::UNTOUCHED,
     false,
     "no bootloader appeared"},
    {"bootloader_never_answers",
     {IMAGE, "--wait", "4", "--sim-fault", "no-reply:version@0"},
     EXIT_NO_DEVICE,
     {"BOOTLOADER FOUND !!!", NO_RESPONSE},
     FlashAfter::UNTOUCHED,
     false,
     "did not answer"},
    {"run_after_success",
     {IMAGE, "--run"},
     EXIT_OK,
     {"Verification successfull", "", "Command issued to run application", "LOADER disconnected"},
     FlashAfter::IMAGE},
    {"no_run_after_an_unanswered_program",
     {IMAGE, "--run", "--sim-fault", "no-reply:program@0"},
     EXIT_OPERATION_FAILED,
     {"Flash Erased", NO_RESPONSE},
     FlashAfter::NOT_IMAGE,
     false,
     "program: no response"},
    {"info_only",
     {"--info"},
     EXIT_OK,
     {"BOOTLOADER connected", "Device serial number: abc-1", "Bootloader version: 1.10"},
     FlashAfter::UNTOUCHED},
};

class FlashRuns : public ::testing::TestWithParam<RunCase> {};

// Runs one row and judges it from several sides: exit code, ordered log lines, the closing line on
// standard error, the flash, and whether the run command was sent. The later checks are derived
// from the arguments and the real exit code, so they also catch a row whose own expectations are
// too lax.
TEST_P(FlashRuns, ExitCodeLogAndFlash) {
    const RunCase& row = GetParam();
    // Left null, the run brings its own simulated device and hands it back in run.device; only
    // rows with programmedBefore supply one.
    std::shared_ptr<sim::CSimDevice> device;
    if (row.programmedBefore) {
        device = sim::CSimDevice::Create();
        // A complete run through the same code puts the image on the device. Both checks are
        // ASSERTs because the row means nothing otherwise: erase_only, for one, would find an
        // erased flash without having erased it.
        const FlashRun first =
            RunInProcess({"--simulate=fast", IMAGE}, {}, nullptr, nullptr, device);
        ASSERT_EQ(first.exitCode, EXIT_OK) << first.err;
        ASSERT_TRUE(HoldsSample(device->Flash()));
    }
    std::vector<std::string> args = {"--simulate=fast"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const FlashRun run = RunInProcess(args, {}, nullptr, nullptr, device);
    // Must end the test here, since the checks below dereference the device.
    ASSERT_TRUE(run.device);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    EXPECT_TRUE(InOrder(run.OutLines(), row.lines)) << run.out;
    if (row.exitCode == EXIT_OK) {
        // "success" only where a verify found the image; a run that did less says "done".
        const bool verified = std::find(row.lines.begin(), row.lines.end(),
                                        std::string("Verification successfull")) != row.lines.end();
        // The two closing words exclude each other. A row that lists the verify line needs
        // "success: " and no "done: "; another row with exit code 0, such as erase_only or
        // info_only, needs "done: " and no "success" anywhere on standard error.
        EXPECT_NE(run.err.find(verified ? "brenvo-flash: success: " : "brenvo-flash: done: "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(verified ? "done: " : "success"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.err.find(row.errorText), std::string::npos) << run.err;
        // A failing run must not print the word at all, not even inside a longer message.
        EXPECT_EQ(run.err.find("success"), std::string::npos) << run.err;
    }

    const std::vector<std::uint8_t> flash = run.device->Flash();
    switch (row.flash) {
        case FlashAfter::IMAGE:
            EXPECT_TRUE(HoldsSample(flash));
            break;
        case FlashAfter::ERASED:
            EXPECT_TRUE(ApplicationErased(flash));
            break;
        case FlashAfter::NOT_IMAGE:
            EXPECT_FALSE(HoldsSample(flash));
            break;
        case FlashAfter::UNTOUCHED:
            // The sum is 0 only if both counts are 0, so one comparison covers both commands.
            EXPECT_EQ(RequestsOf(*run.device, CMD_ERASE) + RequestsOf(*run.device, CMD_PROGRAM), 0);
            break;
    }
    // Whether the run ends in a verify, told from its arguments: rows with --erase or --info are
    // left out. That also drops single_buttons_in_order, which does verify, but its
    // FlashAfter::IMAGE covers it. A new row with --program alone would count as verifying here
    // and be held to the full image.
    const bool verifies =
        std::find(row.args.begin(), row.args.end(), "--erase") == row.args.end() &&
        std::find(row.args.begin(), row.args.end(), "--info") == row.args.end();
    // Independent of row.flash: even a row that expects the wrong flash state cannot let exit code
    // 0 pass without the image.
    if (run.exitCode == EXIT_OK && verifies) {
        EXPECT_TRUE(HoldsSample(flash)) << "success reported without the image in flash";
    }
    const bool runRequested = RequestsOf(*run.device, CMD_RUN_APP) > 0;
    const bool runAsked = std::find(row.args.begin(), row.args.end(), "--run") != row.args.end();
    // Compared as an equality, so both directions count: --run with exit code 0 must send the
    // command, and a failed run or one without --run must not. The blank-device verify row passes
    // --run but fails, so both sides are false.
    EXPECT_EQ(runRequested, runAsked && run.exitCode == EXIT_OK)
        << "Run Application only after success, and only when asked for";
}

// ValuesIn copies the rows while the tests are registered, so this must stand below RUNS. The
// row's name becomes part of the test's name, so names have to be unique and made of letters,
// digits and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Table, FlashRuns, ::testing::ValuesIn(RUNS),
                         [](const auto& info) { return std::string(info.param.name); });

// The same firmware by three routes, each on a device of its own. The built image is first checked
// against the sample, so the two comparisons with it also tie the HEX runs to the sample and not
// merely to each other.
TEST(FlashHex, HexInputGivesTheSameFlashAsTheBuiltImage) {
    const FlashRun built = RunInProcess({"--simulate=fast", IMAGE});
    const FlashRun hex = RunInProcess({"--simulate=fast", HEX});
    const FlashRun merged = RunInProcess({"--simulate=fast", HEX, "--merge"});
    ASSERT_EQ(built.exitCode, EXIT_OK) << built.err;
    ASSERT_EQ(hex.exitCode, EXIT_OK) << hex.err;
    ASSERT_EQ(merged.exitCode, EXIT_OK) << merged.err;
    ASSERT_TRUE(HoldsSample(built.device->Flash()));
    EXPECT_TRUE(hex.device->Flash() == built.device->Flash());
    EXPECT_TRUE(merged.device->Flash() == built.device->Flash());
    // Equal flash alone would not show that --merge did anything. Fewer program requests for the
    // same contents can only come from records that were joined.
    EXPECT_LT(RequestsOf(*merged.device, CMD_PROGRAM), RequestsOf(*hex.device, CMD_PROGRAM))
        << "--merge reached the build: fewer, longer records";
}

// --- runs whose device is not the simulated one, or that never reach a device ---

TEST(FlashRunsElsewhere, NoDeviceWithinTheWait) {
    const FlashRun run =
        RunInProcess({IMAGE, "--wait", "0.5"}, {}, std::make_shared<hid::CMemoryHidPlatform>());
    EXPECT_EQ(run.exitCode, EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("no device found within 0.5 s"), std::string::npos) << run.err;
    // Compares the whole log, not a part of it: after the first waiting line nothing more may be
    // printed when no device turns up.
    EXPECT_EQ(run.OutLines(), Lines{"Waiting for device @44.1KHz ..."});
}

TEST(FlashRunsElsewhere, DeviceThatCannotBeOpenedGivesTheSystemsReason) {
    // The platform refuses the node with a reason of its own, which is what must reach the
    // operator.
    const std::string node = std::filesystem::temp_directory_path().string();
    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    // With the last argument false the node is listed but opening it fails. The run thus sees a
    // device it cannot use, which has its own exit code, apart from EXIT_NO_DEVICE for a bus with
    // nothing on it.
    platform->Plug(node, DEVICE_VID, BOOTLOADER_PID, false);
    const FlashRun run = RunInProcess({IMAGE, "--wait", "0.5"}, {}, platform);
    EXPECT_EQ(run.exitCode, EXIT_NOT_OPENABLE);
    EXPECT_NE(
        run.err.find("Device found at " + node + " but it cannot be opened: Permission denied"),
        std::string::npos)
        << run.err;
}

// Writes one file for each kind of refusal, adds paths that are no regular files, and runs the
// loader on each. The reason must appear in the message, and the simulated device must not have
// received a single request.
TEST(FlashRunsElsewhere, ImagesThatCannotBeFlashedAreRefusedBeforeAnyDeviceIsSought) {
    std::ifstream sample(IMAGE, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(sample)),
                            std::istreambuf_iterator<char>());
    // The edits below reach into bytes 9 and 40 and drop the last three bytes, so a missing or
    // tiny sample has to stop the test here.
    ASSERT_GT(bytes.size(), 100u);
    // The process id keeps test processes that run side by side out of each other's files.
    const auto temp = std::filesystem::temp_directory_path() /
                      ("brenvo-flash-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(temp);
    // Writes a file and returns its path. The stream is a temporary that dies at the end of its
    // statement, so the file is flushed and closed before a run can read it.
    const auto write = [&](const std::string& name, const std::vector<char>& content) {
        std::ofstream(temp / name, std::ios::binary)
            .write(content.data(), static_cast<long>(content.size()));
        return (temp / name).string();
    };
    std::vector<char> damaged = bytes;
    damaged[40] ^= 0x01;  // a data byte of the first record: its checksum no longer holds
    // Three bytes short, the file ends inside its last record while the header is still whole. The
    // ten-byte file further down covers the other case, a header that is itself incomplete.
    std::vector<char> cut(bytes.begin(), bytes.end() - 3);
    const std::string badHex = ":020000041D00DD\n:0440000001020304B3\n:00000001FF\n";
    // Data at the kernel-segment address of the device's flash, where a MIPS link puts it.
    const std::string kernelHex = ":020000049D005D\n:0440000001020304B2\n:00000001FF\n";
    // An image whose verify region lies beside its data: a blank device would "verify" it.
    std::vector<char> beside = bytes;
    // Byte 9 is the second byte of the little-endian verify address at offset 8, so adding 0x10 to
    // it adds 0x1000 to the address. The records stay well-formed, which leaves the check of the
    // region against the data as the one that must refuse the file.
    beside[9] = static_cast<char>(beside[9] + 0x10);  // the region moves up by 4 KiB
    struct Refused {
        std::string path;
        std::string reason;
    };
    // Each reason is a part of the expected message. missing.bin is deliberately not written, and
    // the folder itself stands for a path that is no file.
    std::vector<Refused> cases = {
        {write("damaged.bin", damaged), "record 2 (file offset 40) is no well-formed HEX record"},
        {write("cut.bin", cut), "cut short"},
        {write("ten.bin", {'C', 'K', 'Z', ' ', 1, 0, 0, 0, 0, 0}), "header is cut short"},
        {write("bad.hex", {badHex.begin(), badHex.end()}), "line 2: bad checksum"},
        {write("kernel.hex", {kernelHex.begin(), kernelHex.end()}),
         "the data lies at 0x9D004000..0x9D004003, outside the device's application flash "
         "0x1D004000..0x1D07FFFF"},
        {write("beside.bin", beside), "does not cover the data"},
        {write("notes.txt", {'h', 'i'}), "neither a firmware image"},
        {(temp / "missing.bin").string(), "cannot open"},
        {temp.string(), "it is a directory"},
    };
#ifdef _WIN32
    cases.push_back({"NUL", "it is a character device"});
#else
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end. Both must
    // be refused by their file type before any read; a loader that read first would hang this test
    // instead of failing it.
    const std::string fifo = (temp / "fifo.bin").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "it is a FIFO"});
    cases.push_back({"/dev/zero", "it is a character device"});
#endif
    for (const auto& row : cases) {
        const FlashRun run = RunInProcess({"--simulate=fast", row.path});
        EXPECT_EQ(run.exitCode, EXIT_IMAGE) << row.path;
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << row.path << ": " << run.err;
        const std::size_t named = run.err.find(row.path);
        EXPECT_EQ(run.err.find(row.path, named + 1), std::string::npos)
            << "the file is named once: " << run.err;
        // Even the "Waiting for device" line is absent, so the image was judged before the search
        // began.
        EXPECT_TRUE(run.out.empty()) << "no device was looked for: " << run.out;
        // Unlike after a bad --wait, the simulated device exists by now; what counts is that
        // nothing was sent to it.
        EXPECT_TRUE(run.device->Requests().empty());
    }
    std::filesystem::remove_all(temp);
}

// Command lines that must end with EXIT_USAGE and a message on standard error. They cover missing
// operands, options that exclude each other, options without the one they depend on, and values
// outside their range.
TEST(FlashRunsElsewhere, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--simulate=fast"},
        {IMAGE, "--sim-fault", "no-reply"},                       // without --simulate
        {IMAGE, "--simulate=fast", "--sim-fault", "no-reply:x"},  // unknown command
        {IMAGE, "--simulate=slow"},
        {IMAGE, "--merge", "--simulate=fast"},  // HEX options with a built image
        {"--info", "--erase"},
        {"--list", IMAGE},
        {"--list", "--json", "-"},
        {IMAGE, "--wait", "-1"},
        {IMAGE, "--bogus"},
        {"--program"},
    };
    for (const auto& args : cases) {
        const FlashRun run = RunInProcess(args);
        std::string joined;
        for (const std::string& arg : args) {
            joined += arg + " ";
        }
        EXPECT_EQ(run.exitCode, EXIT_USAGE) << joined << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << joined;
        // A refusal may come before the simulated device is made or after it, so a null device is
        // accepted too; a device that exists must have seen no request.
        EXPECT_FALSE(run.device && !run.device->Requests().empty()) << joined;
    }
}

TEST(FlashRunsElsewhere, WaitTakesSecondsFromZeroToADay) {
    // The whole text has to be one finite number in range. "5s" has a tail, " 5" a leading blank
    // and "0x10" is hexadecimal; C's strtod would take a number from all three. 86400.5 lies just
    // above the upper end, and nan fails every comparison, so a plain range test written the wrong
    // way round would let it through.
    for (const char* text :
         {"nan", "inf", "-inf", "1e300", "-1", "-0.5", "86400.5", "abc", "5s", "", " 5", "0x10"}) {
        const FlashRun run = RunInProcess({IMAGE, "--simulate=fast", "--wait", text});
        EXPECT_EQ(run.exitCode, EXIT_USAGE) << "--wait '" << text << "'";
        // The message must be the first line on standard error, the same for every bad value.
        EXPECT_EQ(FlashRun::Split(run.err).front(),
                  "brenvo-flash: --wait takes a number of seconds from 0 to 86400")
            << "--wait '" << text << "'";
        EXPECT_EQ(run.device, nullptr) << "no device made for --wait '" << text << "'";
    }
    // The accepted values go straight to the parser, so no run has to wait that long. Both ends of
    // the range are included, and an exponent is fine as long as the value fits: 1e3 passes where
    // 1e300 does not. All four are exact in binary, so comparing with == is sound.
    for (const auto& [text, seconds] : std::vector<std::pair<const char*, double>>{
             {"0", 0.0}, {"2.5", 2.5}, {"1e3", 1000.0}, {"86400", 86400.0}}) {
        EXPECT_EQ(ParseWaitSeconds(text), std::optional<double>(seconds)) << text;
    }
}

// Two loaders on one device: the simulated device keeps its lock in this process, so the test's
// own hold on the device stands for the first loader. The second is refused, names the holder,
// sends nothing, and exits 5; once the holder lets go, the same run goes through.
TEST(FlashRunsElsewhere, ASecondLoaderOnTheDeviceIsRefusedAndNamesTheFirst) {
    const auto device = sim::CSimDevice::Create(sim::SimConfig{});
    // Holding this pointer is what keeps the device locked; it has to live until the reset below.
    auto first = device->Open(device->Path(), nullptr);
    ASSERT_TRUE(first) << "the first loader holds the device";

    // The list still shows a held device, with the reason and the holder. Both loaders live in
    // this process, so the process named is the test's own.
    const FlashRun second =
        RunInProcess({"--simulate=fast", "--list"}, {}, nullptr, nullptr, device);
    EXPECT_EQ(second.OutLines(),
              Lines{"application  sim-1  /sim/hidraw1  04d8:f343  not openable: another loader is "
                    "using it (process " +
                    std::to_string(platform::ThisProcessId()) + ")"});
    const FlashRun refused =
        RunInProcess({"--simulate=fast", "--erase", "--wait", "1"}, {}, nullptr, nullptr, device);
    EXPECT_EQ(refused.exitCode, EXIT_NOT_OPENABLE) << refused.err;
    EXPECT_NE(refused.err.find("/sim/hidraw1 but it cannot be opened: another loader is using it "
                               "(process " +
                               std::to_string(platform::ThisProcessId()) + ")"),
              std::string::npos)
        << refused.err;
    // Covers both runs above: neither the list nor the refused erase may send a request.
    EXPECT_TRUE(device->Requests().empty()) << "nothing reached the held device";

    // `first` is the only owner, so the reset closes the device and frees the lock. The next run
    // on the same device object must then succeed, which shows that the refusal left nothing
    // behind.
    first.reset();
    const FlashRun after =
        RunInProcess({"--simulate=fast", "--info", "--wait", "10"}, {}, nullptr, nullptr, device);
    EXPECT_EQ(after.exitCode, EXIT_OK) << after.err;
}

// The simulated device as the system's HID platform, whose first holder lets go the moment a
// run is refused the device: the refusal is then history, not the run's fate.
class HolderLetsGoPlatform final : public hid::IHidPlatform {
public:
    HolderLetsGoPlatform(std::shared_ptr<sim::CSimDevice> device,
                         std::shared_ptr<hid::IHidDevice> holder)
        : m_device(std::move(device)), m_holder(std::move(holder)) {}

    bool IsAvailable() const override { return true; }
    std::vector<hid::HidInterfaceInfo> Enumerate() override { return m_device->Enumerate(); }
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override {
        // The device is tried first and the holder dropped only after a refusal. This call still
        // returns null with the device's reason, so the run really meets the refusal, while its
        // next attempt finds the device free. Dropping the holder earlier would leave nothing to
        // refuse.
        auto opened = m_device->Open(path, failure);
        if (!opened) {
            m_refusals.fetch_add(1);
            std::lock_guard lock(m_mutex);
            // Later refusals come through here as well; resetting an empty pointer does nothing.
            m_holder.reset();
        }
        return opened;
    }
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override {
        return m_device->Subscribe(std::move(receiver));
    }
    void Unsubscribe(std::uint64_t token) override { m_device->Unsubscribe(token); }

    int Refusals() const { return m_refusals.load(); }

private:
    std::shared_ptr<sim::CSimDevice> m_device;
    // Guards m_holder, which Open clears. The refusal count is atomic instead, so Refusals can
    // read it without the lock.
    std::mutex m_mutex;
    // The hold that makes the first Open fail. It must be the last owner of that open device, or
    // clearing it would not free the lock. Declared after m_device, it is also destroyed before
    // it.
    std::shared_ptr<hid::IHidDevice> m_holder;
    std::atomic<int> m_refusals{0};
};

// A run refused a held bootloader, which it then opens once the holder has gone, and which then
// never answers: the run ends on the silent bootloader, not on the refusal that no longer holds.
TEST(FlashRunsElsewhere, ARefusalThatEndedIsNotTheRunsResult) {
    sim::SimConfig config;
    config.startInBootloader = true;
    // Occurrence 0 makes the silence permanent, as @0 does in --sim-fault. With a single lost
    // reply the run could recover and end with exit code 0.
    config.faults = {{.kind = sim::FaultKind::NO_REPLY, .occurrence = 0}};
    const auto device = sim::CSimDevice::Create(config);
    auto holder = device->Open(device->Path(), nullptr);
    ASSERT_TRUE(holder);
    // Moved, not copied: a second reference left in the test would keep the device locked after
    // the platform lets go, and the run would go on being refused.
    const auto platform = std::make_shared<HolderLetsGoPlatform>(device, std::move(holder));

    const FlashRun run = RunInProcess({"--info", "--wait", "3"}, {}, platform);
    // Without at least one refusal the rest proves nothing, as the run would simply have met a
    // silent bootloader from the start.
    EXPECT_GE(platform->Refusals(), 1) << "the run met the held device first";
    EXPECT_EQ(run.exitCode, EXIT_NO_DEVICE) << run.err;
    EXPECT_NE(run.err.find("the bootloader at /sim/hidraw1 did not answer within 3 s"),
              std::string::npos)
        << run.err;
    // The earlier refusal must leave no trace in the message: the last state of the device decides
    // the result.
    EXPECT_EQ(run.err.find("cannot be opened"), std::string::npos) << run.err;
}

// --- the list, the report, the trace ---

TEST(FlashList, ShowsTheSimulatedDeviceInEachMode) {
    // Lists the device as an application and as a bootloader, then a device that cannot be opened,
    // then an empty bus. The two modes differ in product id, f343 against 003c, and the shorter
    // word "bootloader" gets one more blank so that the columns line up.
    const FlashRun application = RunInProcess({"--simulate=fast", "--list"});
    EXPECT_EQ(application.exitCode, EXIT_OK);
    EXPECT_EQ(application.OutLines(),
              Lines{"application  sim-1  /sim/hidraw1  04d8:f343  openable"});
    const FlashRun bootloader =
        RunInProcess({"--simulate=fast", "--list"},
                     [](sim::SimConfig& config) { config.startInBootloader = true; });
    EXPECT_EQ(bootloader.exitCode, EXIT_OK);
    EXPECT_EQ(bootloader.OutLines(),
              Lines{"bootloader   sim-1  /sim/hidraw1  04d8:003c  openable"});

    auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    // This node has no port, which the list shows as "-". Failing to open it does not change the
    // exit code: a listed device gives EXIT_OK, and only an empty list gives EXIT_NO_DEVICE.
    platform->Plug("/nonexistent/hidraw7", DEVICE_VID, APP_MODE_PID, false);
    platform->Plug("/dev/other", 0x1234, 0x5678);  // not ours: not listed
    const FlashRun refused = RunInProcess({"--list"}, {}, platform);
    EXPECT_EQ(refused.exitCode, EXIT_OK);
    EXPECT_EQ(
        refused.OutLines(),
        Lines{"application  -  /nonexistent/hidraw7  04d8:f343  not openable: Permission denied"});
    const FlashRun none = RunInProcess({"--list"}, {}, std::make_shared<hid::CMemoryHidPlatform>());
    EXPECT_EQ(none.exitCode, EXIT_NO_DEVICE);
}

// A file's SHA-256 in lower-case hex: from the system's sha256sum where there is one, so that the
// report's digest is checked against another implementation; on Windows from the tool's own
// (CNG's), which FlashSha256.KnownVectors checks against the standard's vectors.
std::string Sha256Sum(const std::string& path) {
#ifdef _WIN32
    std::ifstream in(platform::PathFromName(path), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return in.bad() ? "" : Sha256Hex(bytes).value_or("");
#else
    // The quotes keep a path with blanks in one piece for the shell.
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    char digest[65] = {};
    // sha256sum prints 64 hex digits before the file name, so exactly those are read; the 65th
    // byte of the zeroed array ends the string. If the tool is absent or cannot read the file,
    // fewer bytes arrive and the result is empty.
    const bool read = pipe != nullptr && std::fread(digest, 1, 64, pipe) == 64;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return read ? digest : "";
#endif
}

// Reads a little-endian 32-bit word straight from the image file, so the report is compared with
// the file and not with the loader's own parser. A file that ends too early leaves zeros in the
// missing bytes.
std::uint32_t HeaderWord(const std::string& path, long offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::uint8_t bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    // The sample's record count is stored as 03 06 00 00, which gives 3 + 6 * 256 = 1539. The top
    // byte is widened to unsigned before the shift: as an int, a value of 0x80 or more moved up by
    // 24 would run into the sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Checks the JSON report of a successful run against values obtained elsewhere: the digest from
// Sha256Sum, the header words from the file, and the device strings from the configuration set in
// the callback.
TEST(FlashReport, CarriesTheRunsTrueValues) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("brenvo-flash-report-" + std::to_string(::getpid()) + ".json"))
                                 .string();
    const FlashRun run =
        RunInProcess({"--simulate=fast", IMAGE, "--json", path}, [](sim::SimConfig& config) {
            config.product = "Brenvo USB Audio";
            config.serialNumber = "SN-7";
        });
    ASSERT_EQ(run.exitCode, EXIT_OK) << run.err;
    // With false as its last argument the parser returns a discarded value on bad JSON instead of
    // throwing. The lambda closes the stream before the file is removed, and the removal comes
    // before the assertion, so a malformed report leaves no file behind.
    const nlohmann::json report = [&] {
        std::ifstream in(path);
        return nlohmann::json::parse(in, nullptr, false);
    }();
    std::filesystem::remove(path);
    ASSERT_FALSE(report.is_discarded());

    EXPECT_EQ(report["tool"]["name"], "brenvo-flash");
    EXPECT_EQ(report["tool"]["version"], VERSION_TEXT);
    const auto& image = report["image"];
    EXPECT_EQ(image["path"], IMAGE);
    const std::string digest = Sha256Sum(IMAGE);
    // An empty digest means that the sum could not be computed; stopping here keeps that apart
    // from a wrong digest in the report.
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(image["sha256"], digest);
    EXPECT_EQ(image["records"], HeaderWord(IMAGE, 4));
    EXPECT_EQ(image["verify_address"], HeaderWord(IMAGE, 8));
    EXPECT_EQ(image["verify_length"], HeaderWord(IMAGE, 12));
    // The CRC takes the low 16 bits of the word at offset 16, so the upper half is masked off.
    EXPECT_EQ(image["crc"], HeaderWord(IMAGE, 16) & 0xFFFF);
    EXPECT_EQ(image["records"], 1539) << "the sample's records";

    const auto& device = report["device"];
    EXPECT_EQ(device["path"], run.device->Path()) << "the bootloader the run connected to";
    EXPECT_EQ(device["port"], "sim-1") << "the port it sat on";
    EXPECT_EQ(device["product_string"], "Brenvo USB Audio") << "the device's own strings";
    EXPECT_EQ(device["serial_string"], "SN-7");
    // The same serial number that the log prints as "abc-1": the report carries its two parts as
    // numbers, the first of them 0xABC.
    EXPECT_EQ(device["serial"], nlohmann::json::array({0xABC, 1}));
    EXPECT_EQ(device["bootloader_version"], "1.10");

    const auto& operations = report["operations"];
    ASSERT_EQ(operations.size(), 3u);
    const char* names[] = {"erase", "program", "verify"};
    // What each operation counts as its bytes: none for the erase, the sample's data for the
    // program, and the length of the region from the header for the verify.
    const std::uint64_t bytes[] = {0, SampleMemory().size(), HeaderWord(IMAGE, 12)};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& operation = operations[i];
        EXPECT_EQ(operation["name"], names[i]);
        EXPECT_EQ(operation["result"], "ok");
        EXPECT_EQ(operation["bytes"], bytes[i]) << names[i];
        const double duration = operation["duration_s"];
        EXPECT_GT(duration, 0.0);
        EXPECT_LT(duration, 30.0);
        // The rate must follow from the reported bytes and duration. The tolerance of 1 leaves
        // room for rounding in the JSON; for the erase both sides are 0.
        EXPECT_NEAR(operation["bytes_per_s"].get<double>(),
                    static_cast<double>(bytes[i]) / duration, 1.0);
        EXPECT_EQ(operation["started"].get<std::string>().size(), 24u)
            << "YYYY-MM-DDThh:mm:ss.mmmZ";
    }
    EXPECT_EQ(report["result"]["exit_code"], 0);
}

TEST(FlashReport, AFailedRunReportsItsFailureOnStandardOutput) {
    const FlashRun run = RunInProcess(
        {"--simulate=fast", IMAGE, "--json", "-", "--sim-fault", "no-reply:program@0"});
    ASSERT_EQ(run.exitCode, EXIT_OPERATION_FAILED);
    // Parses the whole of standard output, so one log line among the JSON would make the parse
    // fail.
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << "standard output carries the report alone: " << run.out;
    EXPECT_EQ(report["result"]["exit_code"], EXIT_OPERATION_FAILED);
    // The run stops at the failed program, so the verify was not started and has no entry.
    ASSERT_EQ(report["operations"].size(), 2u);
    EXPECT_EQ(report["operations"][0]["result"], "ok");
    EXPECT_EQ(report["operations"][1]["name"], "program");
    EXPECT_EQ(report["operations"][1]["result"], "no-response");
    EXPECT_NE(run.err.find("Flash Erased"), std::string::npos) << "the log moves to stderr";
}

// Gives each test a fresh folder of its own. googletest builds a new fixture object per test, so
// the constructor and destructor run around each one; clearing the folder first also removes what
// an earlier process with the same id left behind.
class FlashReportFile : public ::testing::Test {
protected:
    FlashReportFile()
        : folder(std::filesystem::temp_directory_path() /
                 ("brenvo-flash-report-file-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~FlashReportFile() override { std::filesystem::remove_all(folder); }

    // Counts the direct entries of the folder, subfolders included but not what lies in them.
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    }

    std::filesystem::path folder;
};

// The system's words for a folder that is not there.
#ifdef _WIN32
const char* const MISSING_FOLDER = "Path not found";
#else
const char* const MISSING_FOLDER = "No such file or directory";
#endif

// Refused before any device is touched: only then is an unwritable report a usage error.
TEST_F(FlashReportFile, ATargetThatCannotTakeTheReportCostsNoFlashing) {
    // Works on a copy because the cases name the image itself as the report's target: if the check
    // failed, the copy would be overwritten and not the sample other tests read.
    const std::filesystem::path image = folder / "image.bin";
    std::filesystem::copy_file(IMAGE, image);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {image.string(), "it is the image file itself"},
        {(folder / "." / "image.bin").string(), "it is the image file itself"},
        {folder.string(), "it is a folder"},
        {(folder / "missing" / "report.json").string(), MISSING_FOLDER},
    };
    // The second target reaches the image through "/./", so comparing the two paths as text would
    // miss it.
    for (const auto& [target, reason] : cases) {
        const FlashRun run = RunInProcess({"--simulate=fast", image.string(), "--json", target});
        EXPECT_EQ(run.exitCode, EXIT_USAGE) << target;
        EXPECT_NE(run.err.find("cannot write the report to"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(run.device, nullptr) << "no device was made for " << target;
    }
    EXPECT_EQ(Sha256Sum(image.string()), Sha256Sum(IMAGE)) << "the image is as it was";

    // The --events file under another name: the report would be written over the events.
    const FlashRun both = RunInProcess({"--simulate=fast", image.string(), "--events",
                                        (folder / "events.jsonl").string(), "--json",
                                        (folder / "." / "events.jsonl").string()});
    EXPECT_EQ(both.exitCode, EXIT_USAGE) << both.err;
    EXPECT_NE(both.err.find("it is the --events file too"), std::string::npos) << both.err;
    EXPECT_EQ(both.device, nullptr);
}

// The null device takes the report as it is, on Windows too, where its name looks like no file.
TEST_F(FlashReportFile, TheNullDeviceTakesTheReport) {
#ifdef _WIN32
    const std::string target = "NUL";
#else
    const std::string target = "/dev/null";
#endif
    const FlashRun run = RunInProcess({"--simulate=fast", IMAGE, "--json", target});
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    // The exit code alone would not show a failure here: a report that cannot be written after a
    // flash leaves the code at 0.
    EXPECT_EQ(run.err.find("could not be written"), std::string::npos) << run.err;
}

// (Windows takes no folder away while a file in it is open, and the report's temporary file is.)
#ifndef _WIN32
// The device was flashed: the run's own code stands, and the report's failure is told. The folder
// the report was to go to is taken away while the device is being found.
TEST_F(FlashReportFile, AReportLostAfterFlashingKeepsTheFlashsExitCode) {
    const std::filesystem::path target = folder / "sub" / "report.json";
    std::filesystem::create_directories(target.parent_path());
    // The callback runs after the target was accepted, since the folder still existed at that
    // time. The report's write is therefore the step that fails, not the early check that would
    // end in EXIT_USAGE.
    const FlashRun run =
        RunInProcess({"--simulate=fast", IMAGE, "--json", target.string()},
                     [&](sim::SimConfig&) { std::filesystem::remove_all(target.parent_path()); });
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    EXPECT_NE(run.err.find("brenvo-flash: the report could not be written to " + target.string() +
                           ": No such file or directory"),
              std::string::npos)
        << run.err;
}
#endif

// An earlier report stays whole until the new one replaces it, and nothing is left beside it.
TEST_F(FlashReportFile, ANewReportReplacesTheEarlierOneWhole) {
    const std::filesystem::path target = folder / "report.json";
    // The old content is not valid JSON, so the parse below succeeds only if it is gone entirely.
    // The run is made to fail on purpose: a failed run must replace the report too.
    std::ofstream(target) << "earlier";
    const FlashRun failed = RunInProcess(
        {"--simulate=fast", IMAGE, "--json", target.string(), "--sim-fault", "no-reply:program@0"});
    EXPECT_EQ(failed.exitCode, EXIT_OPERATION_FAILED);
    std::ifstream in(target);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["result"]["exit_code"], EXIT_OPERATION_FAILED);
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file is left";
}

// A name outside ASCII (and outside any one ANSI code page, on Windows, where names are UTF-16)
// is UTF-8 text on the command line: the image opens by it, and the report goes to and names it.
TEST_F(FlashReportFile, AnImageAndAReportNamedOutsideAsciiAreFlashedAndWritten) {
    // "Прошивка-é.bin" and "отчёт.json".
    const std::string folderName = platform::NameFromPath(folder);
    const std::string image = folderName +
                              "/\xd0\x9f\xd1\x80\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb2"
                              "\xd0\xba\xd0\xb0-\xc3\xa9.bin";
    const std::string target = folderName + "/\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.json";
    std::filesystem::copy_file(IMAGE, platform::PathFromName(image));
    const FlashRun run = RunInProcess({"--simulate=fast", image, "--json", target});
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    EXPECT_TRUE(HoldsSample(run.device->Flash()));
    std::ifstream in(platform::PathFromName(target));
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << "the report was written under its name";
    // Valid UTF-8 comes back unchanged; escaping is for bytes that are not.
    EXPECT_EQ(report["image"]["path"], image);
    EXPECT_EQ(report["image"]["sha256"], Sha256Sum(IMAGE));
}

#ifndef _WIN32
// A file name is bytes on POSIX: one that is not UTF-8 is written escaped, in valid JSON, after a
// flash that succeeded (nlohmann's dump would throw on it).
TEST_F(FlashReportFile, ANameThatIsNotUtf8IsWrittenEscaped) {
    // FF and FE cannot occur in UTF-8, while C3 A9 is a valid character. One name thus shows that
    // escaping works byte by byte and not on the whole string.
    const std::filesystem::path image = folder / "image-\xff\xfe-\xc3\xa9.bin";
    std::filesystem::copy_file(IMAGE, image);
    const std::filesystem::path target = folder / "report-\xff.json";
    const FlashRun run =
        RunInProcess({"--simulate=fast", image.string(), "--json", target.string()});
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.err;
    // Opened by its raw bytes: the escaped form belongs in the JSON text, and the file on disk
    // keeps the name it was given.
    std::ifstream in(target);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // After parsing, each invalid byte stands as four characters, for example a backslash, x, F
    // and F for the byte 0xFF.
    EXPECT_EQ(report["image"]["path"], (folder / "image-\\xFF\\xFE-\xc3\xa9.bin").string())
        << "invalid bytes escaped, valid UTF-8 (\xc3\xa9) kept";
}
#endif

// A request that ends without a usable reply although the device answered says what came
// instead, in the result and the report.
TEST(FlashReport, AnUnusableReplyIsNamedInTheResult) {
    // The faults strike at every occurrence, so each of the three tries of a program request draws
    // one unusable reply, hence "3 replies". Plain silence has no cause to name, and its report
    // must say null.
    const struct {
        const char* fault;
        const char* message;
        const char* cause;
    } cases[] = {
        {"bad-crc:program@0",
         "program: no response from the device (the device answered, but 3 replies had a bad "
         "CRC)",
         "bad-crc"},
        {"wrong-command:program@0",
         "program: no response from the device (the device answered, but 3 replies carried "
         "another command byte (0x23))",
         "other-command"},
        {"no-reply:program@0", "program: no response from the device", nullptr},
    };
    for (const auto& c : cases) {
        const FlashRun run =
            RunInProcess({"--simulate=fast", IMAGE, "--json", "-", "-q", "--sim-fault", c.fault});
        EXPECT_EQ(run.exitCode, EXIT_OPERATION_FAILED) << c.fault;
        const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << c.fault;
        EXPECT_EQ(report["result"]["message"], c.message) << c.fault;
        // The null case is built explicitly: making a JSON string from a null char pointer would
        // read through it.
        const nlohmann::json cause = c.cause ? nlohmann::json(c.cause) : nlohmann::json(nullptr);
        // The last entry is the program, since the run goes no further after it fails.
        EXPECT_EQ(report["operations"].back()["cause"], cause) << c.fault;
    }
}

TEST(FlashReport, AnUnfiredFaultAndAnUnverifiedProgramAreSaid) {
    const FlashRun program = RunInProcess({"--simulate=fast", "--program", IMAGE, "-q"});
    EXPECT_EQ(program.exitCode, EXIT_OK);
    EXPECT_EQ(program.out, "done: program (programmed, not verified)\n");
    // No --run is given, so a run-app fault cannot strike, and with a single erase there is no
    // second one for erase@2. The late reply to the erase does strike, so it must be missing from
    // the message, which is compared in full.
    const FlashRun unfired =
        RunInProcess({"--simulate=fast", IMAGE, "-q", "--sim-fault", "no-reply:run-app",
                      "--sim-fault", "bad-crc:erase@2", "--sim-fault", "late-reply:erase+10"});
    EXPECT_EQ(unfired.exitCode, EXIT_OK);
    EXPECT_EQ(
        unfired.out,
        "success: erase, program, verify; the device holds the image: its region's CRC "
        "equals the image's, 0x188D, and every 1 KiB window of the application flash "
        "matches; --sim-fault no-reply:run-app never fired; --sim-fault bad-crc:erase@2 never "
        "fired\n")
        << "the late reply to the one erase fired";
}

TEST(FlashTrace, EveryReportInBothDirections) {
    const FlashRun run = RunInProcess({"--simulate=fast", "--info", "--trace"});
    ASSERT_EQ(run.exitCode, EXIT_OK);
    int out = 0;
    int in = 0;
    for (const std::string& line : FlashRun::Split(run.err)) {
        const auto mark = line.find("] ");
        // A report line has "] " at `mark`, one direction character at mark + 2, and then 64 bytes
        // of three characters each, a blank and two hex digits: mark + 3 + 192 characters in all.
        // The length test keeps other lines that contain "] " out of the count.
        if (mark == std::string::npos || line.size() != mark + 3 + 64 * 3) {
            continue;  // not a report line
        }
        out += line[mark + 2] == '>';
        in += line[mark + 2] == '<';
    }
    // Enter-boot and the version request out; the version reply in.
    EXPECT_EQ(out, 2) << run.err;
    EXPECT_EQ(in, 1) << run.err;
    // The payload byte 01 equals SOH, so it goes out as 10 01. The CRC is sent low byte first: 21,
    // then 10, which is DLE itself and is doubled. After the closing 04 the rest of the report is
    // filled with ff.
    EXPECT_NE(run.err.find("> 01 10 01 21 10 10 04 ff"), std::string::npos)
        << "the version request: SOH, command 1 and its CRC 0x1021 (DLE-escaped), EOT";
}

TEST(FlashQuiet, InfoPrintsTheDeviceAndNothingElse) {
    const FlashRun run = RunInProcess({"--simulate=fast", "--info", "-q"});
    EXPECT_EQ(run.exitCode, EXIT_OK);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(run.OutLines(), (Lines{"Device serial number: abc-1", "Bootloader version: 1.10"}));
    EXPECT_TRUE(run.err.empty()) << run.err;
}

// The file is read once: replaced on disk while the run waits for the device, it changes nothing of
// what is programmed, verified and reported.
TEST(FlashRunsElsewhere, ImageReplacedDuringTheRunIsFlashedAsFirstRead) {
    const auto temp = std::filesystem::temp_directory_path();
    const std::string path =
        (temp / ("brenvo-flash-replaced-" + std::to_string(::getpid()) + ".bin")).string();
    const std::string json = path + ".json";
    std::filesystem::copy_file(IMAGE, path, std::filesystem::copy_options::overwrite_existing);
    // Taken from the sample and not from `path`, whose contents change during the run.
    const std::string digest = Sha256Sum(IMAGE);
    const BuildResult other = BuildImage(
        SyntheticFirmware({.start = DEVICE_FLASH.ApplicationStart(), .size = 4096, .seed = 77}),
        {});
    // Must come before the thread is started: a failing ASSERT returns from the test, and
    // destroying a thread that was not joined ends the whole process.
    ASSERT_TRUE(other.ok);

    std::shared_ptr<sim::CSimDevice> device = sim::CSimDevice::Create();
    std::atomic<bool> stop{false};
    // Waits for the first request, which shows that the loader has reached the device, and then
    // overwrites the file. `stop` ends the wait if the run finishes without sending anything, so
    // the join below cannot hang.
    std::thread replacer([&] {
        while (!stop && device->Requests().empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Before the loader's Load File: the device is only being brought into its bootloader.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(other.image.data()),
                   static_cast<long>(other.image.size()));
    });
    const FlashRun run =
        RunInProcess({"--simulate=fast", path, "--json", json}, {}, nullptr, nullptr, device);
    stop = true;
    // The thread uses device, other, path and stop by reference, so it has to finish before the
    // files are removed and before any ASSERT can leave the test.
    replacer.join();
    const nlohmann::json report = [&] {
        std::ifstream in(json);
        return nlohmann::json::parse(in, nullptr, false);
    }();
    // Closed first: Windows removes no file that is open.
    std::filesystem::remove(path);
    std::filesystem::remove(json);
    EXPECT_EQ(run.exitCode, EXIT_OK) << run.out << run.err;
    EXPECT_TRUE(HoldsSample(device->Flash())) << "the device holds the image first read";
    EXPECT_NE(run.err.find("the device holds the image: its region's CRC equals the image's, 0x"),
              std::string::npos);
    ASSERT_FALSE(report.is_discarded());
    // Together with the flash check this shows one set of bytes behind everything: a report that
    // hashed the file again at the end would carry the replacement's digest.
    EXPECT_EQ(report["image"]["sha256"], digest);
    EXPECT_EQ(report["image"]["crc"], HeaderWord(IMAGE, 16) & 0xFFFF);
}

// A header that counts other records than the file holds refuses nothing: every record is
// programmed and the device verifies. The run says so in one line: the core's log line, or with
// -q, where no log is shown, a warning on standard error.
TEST(FlashRunsElsewhere, HeaderCountingOtherRecordsIsSaidOnceAndEveryRecordProgrammed) {
    const std::uint32_t records = HeaderWord(IMAGE, 4);  // the sample's own count is right
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("brenvo-flash-miscounted-" + std::to_string(::getpid()) + ".bin"))
                                 .string();
    std::filesystem::copy_file(IMAGE, path, std::filesystem::copy_options::overwrite_existing);
    {
        // Opened for reading and writing so that the rest of the file stays; an output stream
        // alone would empty it. The block closes the file, and so flushes it, before the first run
        // reads it.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(4);
        // The length is given because the bytes contain zeros, at which a C string would end. Read
        // as little-endian, the header now counts 3 records.
        file.write("\x03\x00\x00\x00", 4);
    }
    const std::string all = std::to_string(records);
    const std::string warning = "the image's header counts 3 records, the file holds " + all +
                                "; all " + all + " are programmed";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with the log");
        std::vector<std::string> args = {"--simulate=fast", path};
        if (quiet) {
            args.push_back("-q");
        }
        const FlashRun run = RunInProcess(args);
        EXPECT_EQ(run.exitCode, EXIT_OK) << run.out << run.err;
        EXPECT_TRUE(HoldsSample(run.device->Flash()));
        const std::string output = run.out + run.err;
        std::size_t said = 0;
        // Counts the warning over both streams together, so saying it once in the log and again on
        // standard error would give 2 and fail.
        for (std::size_t at = output.find(warning); at != std::string::npos;
             at = output.find(warning, at + 1)) {
            ++said;
        }
        EXPECT_EQ(said, 1u) << output;
        // The newlines on both ends require the warning to be a whole line. The log's form needs a
        // line before it, which holds because the log does not open with the warning.
        const std::string line =
            quiet ? "brenvo-flash: warning: " + warning + "\n" : "\nWarning: " + warning + "\n";
        EXPECT_NE((quiet ? run.err : run.out).find(line), std::string::npos) << output;
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace brenvo::flash::test
