// brenvo-flash --events, run in-process against the simulated device and read back as a follower
// reads it: every line an event of the schema, in the order the run went, ending with exactly one
// result on every way out (success, failure, refusal before any device is touched, interruption).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "EventLines.h"
#include "EventStream.h"
#include "ExitCodes.h"
#include "FlashRunHarness.h"
#include "HeadlessView.h"
#include "Protocol.h"
#include "RunRecorder.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::string IMAGE = BRENVO_SAMPLE_IMAGE;

// A folder of the test's own, removed with it.
struct EventsFolder {
    EventsFolder()
        : path(fs::temp_directory_path() /
               ("brenvo-events-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
    }
    ~EventsFolder() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// Milliseconds of the day of an event's "time" ("2026-12-16T14:02:31.193Z").
long DayMilliseconds(const nlohmann::json& event) {
    const std::string time = event["time"];
    return std::stol(time.substr(11, 2)) * 3600000 + std::stol(time.substr(14, 2)) * 60000 +
           std::stol(time.substr(17, 2)) * 1000 + std::stol(time.substr(20, 3));
}

// What every stream must be, whatever the run: whole events, one result and that one last, saying
// what the run's exit code and result line say.
void ExpectEndsWithTheResult(const EventLines& events, const FlashRun& run) {
    EXPECT_EQ(events.problem, "");
    ASSERT_FALSE(events.names.empty());
    EXPECT_EQ(events.Count("result"), 1) << events.Names();
    EXPECT_EQ(events.names.back(), "result") << events.Names();
    const nlohmann::json& result = events.events.back();
    EXPECT_EQ(result["exit_code"], run.exitCode);
    // Every run here that ends well is an Erase-Program-Verify.
    EXPECT_EQ(result["status"], run.exitCode == EXIT_OK            ? "verified"
                                : run.exitCode == EXIT_INTERRUPTED ? "interrupted"
                                                                   : "failed");
    EXPECT_NE(run.err.find("brenvo-flash: " + result["message"].get<std::string>() + "\n"),
              std::string::npos)
        << "the result event holds the result line: " << run.err;
}

struct EventsCase {
    const char* name;
    Names args;  // "BAD" stands for a file that is no image
    int exitCode;
    Names order;          // events that must come in this order
    bool onlyTheResult;   // a refusal: nothing but the result
    const char* endedAs;  // the last operation's result; null: no operation
};

const EventsCase EVENTS_CASES[] = {
    {"success_in_real_timing",
     {"--simulate", IMAGE},
     EXIT_OK,
     {"device-found", "hand-over", "device-found", "connected", "operation-started",
      "operation-ended", "operation-started", "operation-progress", "operation-ended",
      "operation-started", "operation-ended", "result"},
     false,
     "ok"},
    {"verify_of_a_blank_device_fails",
     {"--simulate=fast", IMAGE, "--verify"},
     EXIT_OPERATION_FAILED,
     {"device-found", "hand-over", "device-found", "connected", "operation-started",
      "operation-ended", "result"},
     false,
     "verify-failed"},
    {"image_refused_before_any_device",
     {"--simulate=fast", "BAD"},
     EXIT_IMAGE,
     {"result"},
     true,
     nullptr},
    {"fault_aimed_at_no_simulated_device",
     {"--simulate=fast", "--simulate-devices", "2", "--sim-fault", "sim-9=no-reply", IMAGE},
     EXIT_USAGE,
     {"result"},
     true,
     nullptr},
    {"several_devices_and_none_chosen",
     {"--simulate=fast", "--simulate-devices", "2", IMAGE},
     EXIT_USAGE,
     {"result"},
     true,
     nullptr},
};

class FlashEvents : public ::testing::TestWithParam<EventsCase> {};

TEST_P(FlashEvents, EveryLineIsAnEventInTheRunsOrderAndTheResultComesLast) {
    const EventsCase& row = GetParam();
    EventsFolder folder;
    std::ofstream(folder.path / "bad.bin") << "not an image";
    Names args = {"--events", folder.File("events.jsonl")};
    for (const std::string& arg : row.args) {
        args.push_back(arg == "BAD" ? folder.File("bad.bin") : arg);
    }
    const FlashRun run = RunInProcess(args);
    ASSERT_EQ(run.exitCode, row.exitCode) << run.err;
    const EventLines events = ReadEventLines(folder.File("events.jsonl"));
    ExpectEndsWithTheResult(events, run);
    EXPECT_TRUE(events.InOrder(row.order)) << events.Names();
    if (row.onlyTheResult) {
        EXPECT_EQ(events.names, Names{"result"});
    }

    // The device's place on each of its events; the application first, then its bootloader, on
    // the same port.
    for (const nlohmann::json& event : events.events) {
        if (event["event"] == "device-found" || event["event"] == "hand-over" ||
            event["event"] == "connected") {
            EXPECT_EQ(event["port"], "sim-1") << event;
            EXPECT_TRUE(event["path"].is_string()) << event;
        }
    }
    const auto found = events.Named("device-found");
    if (!row.onlyTheResult) {
        ASSERT_EQ(found.size(), 2U);
        EXPECT_EQ(found[0]["mode"], "application");
        EXPECT_EQ(found[1]["mode"], "bootloader");
        const nlohmann::json connected = events.Named("connected").at(0);
        EXPECT_EQ(connected["serial"], nlohmann::json::array({0xABC, 1}));
        EXPECT_EQ(connected["bootloader_version"], "1.10");
    }
    const auto ended = events.Named("operation-ended");
    EXPECT_EQ(ended.size(), events.Named("operation-started").size());
    if (row.endedAs != nullptr) {
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back()["result"], row.endedAs);
    }

    // Programming's progress: a few events a second at most, its bytes growing towards what the
    // end reports.
    const auto progress = events.Named("operation-progress");
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["operation"], "program");
        EXPECT_LE(progress[i]["bytes_done"], progress[i]["bytes_total"]);
        if (i > 0) {
            EXPECT_GT(progress[i]["bytes_done"], progress[i - 1]["bytes_done"]);
            const long apart =
                (DayMilliseconds(progress[i]) - DayMilliseconds(progress[i - 1]) + 86400000) %
                86400000;
            EXPECT_GE(apart, 250) << progress[i - 1] << "\n" << progress[i];
        }
    }
    for (const nlohmann::json& end : ended) {
        if (end["operation"] == "program" && end["result"] == "ok" && !progress.empty()) {
            EXPECT_EQ(end["bytes"], progress.back()["bytes_total"]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FlashEvents, ::testing::ValuesIn(EVENTS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The events are there as the run goes: a follower that sees the erase end stops the run (as
// SIGHUP would), and the stream still ends with the interrupted result.
TEST(FlashEventsStream, AFollowerSeesTheRunAsItGoesAndAnInterruptedRunStillEndsWithItsResult) {
    EventsFolder folder;
    const std::string file = folder.File("events.jsonl");
    std::atomic<bool> interrupted{false};
    std::atomic<bool> done{false};
    std::thread follower([&] {
        while (!done) {
            std::ifstream in(file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            if (text.find(R"("event":"operation-ended","time")") != std::string::npos &&
                text.find(R"("operation":"erase")") != std::string::npos) {
                interrupted = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const FlashRun run =
        RunInProcess({"--simulate", "--events", file, IMAGE}, {}, nullptr, &interrupted);
    done = true;
    follower.join();
    ASSERT_TRUE(interrupted) << "the follower never saw the erase end while the run went";
    EXPECT_EQ(run.exitCode, EXIT_INTERRUPTED) << run.err;
    const EventLines events = ReadEventLines(file);
    ExpectEndsWithTheResult(events, run);
    const auto ended = events.Named("operation-ended");
    ASSERT_FALSE(ended.empty()) << events.Names();
    EXPECT_EQ(ended.back()["result"], "interrupted");
}

TEST(FlashEventsStream, AFileThatCannotBeWrittenIsRefusedBeforeAnyDevice) {
    EventsFolder folder;
    for (const std::string& target : {folder.path.string(), IMAGE}) {
        const FlashRun run = RunInProcess({"--simulate=fast", "--events", target, IMAGE});
        EXPECT_EQ(run.exitCode, EXIT_USAGE) << target;
        EXPECT_NE(run.err.find("cannot write the events to"), std::string::npos) << run.err;
        EXPECT_EQ(run.device, nullptr) << "no device was made for " << target;
    }
}

// However fast programming's bar moves (the core moves it at its own timer's pace today), the
// events stay a few a second: a bar that moves through every record in one burst is at most one
// event per 250 ms of the burst, not a line for every chunk.
TEST(FlashEventsProgress, ABurstOfProgressIsNotALineForEveryChunk) {
    EventsFolder folder;
    const PreparedImage image = PrepareImage(IMAGE, {}, false);
    ASSERT_TRUE(image.ok) << image.error;
    std::string error;
    std::unique_ptr<CEventStream> events =
        CEventStream::OpenFile(folder.File("events.jsonl"), error);
    ASSERT_TRUE(events) << error;
    const FlashOptions options;
    RunRecord record;
    SessionOutput output;
    output.events = events.get();
    CRunRecorder recorder(options, &image, output, nullptr, record);
    CLoadedChooser chooser(std::nullopt);
    CHeadlessView view(chooser);
    const int records = static_cast<int>(image.report.recordsPresent);
    view.SetProgressRange(0, records);

    const auto start = std::chrono::steady_clock::now();
    recorder.Start();
    recorder.Connected();
    recorder.OpenOperation(CMD_PROGRAM, true);
    for (int read = 1; read <= records; ++read) {
        view.SetProgressPos(read);
        recorder.Idle(view);
    }
    recorder.CloseOperation("ok", image.DataBytes());
    const auto burst = std::chrono::steady_clock::now() - start;
    events.reset();

    const EventLines lines = ReadEventLines(folder.File("events.jsonl"));
    EXPECT_EQ(lines.problem, "");
    ASSERT_GT(records, 100);
    EXPECT_LE(lines.Count("operation-progress"), 1 + burst / std::chrono::milliseconds(250))
        << records << " records in " << std::chrono::duration<double>(burst).count() << " s";
    EXPECT_EQ(lines.names.front(), "operation-started");
    EXPECT_EQ(lines.names.back(), "operation-ended");
}

}  // namespace
}  // namespace brenvo::flash::test
