// The soak: Erase-Program-Verify cycles back to back through the behaviour core, driven as
// brenvo-flash drives it (its run loop and headless view, the button clicked only while enabled),
// against one simulated device in fast timing that stays connected throughout. Each cycle the
// device shows a fault drawn from a seeded generator, or none, and the cycle's end must be the one
// the fault makes: a success with the image in flash, or the chunk's tries running out. Each cycle
// loads the image file afresh, as an operator flashing again would, so a load that kept its file
// open would show in the open descriptors. Memory and open descriptors must not grow from cycle
// 100 to the last; no thread may outlive the core.
//
// Not part of the default test run (label `soak`): scripts/soak.sh runs it. BRENVO_SOAK_CYCLES
// (default 1000) and BRENVO_SOAK_SEED (default 1) change the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "FlashLoop.h"
#include "SimDevice.h"
#include "TestImage.h"

namespace brenvo::faults {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::SimFault;

constexpr int MEASURE_AT = 100;
constexpr auto CYCLE_LIMIT = 30s;
constexpr auto CONNECT_LIMIT = 10s;
// The log pane keeps every line, as the window's does, in the core and in the view: memory may
// grow by the log's growth (twice, and with a string's doubling), and a little for the allocator.
constexpr long ALLOCATOR_SLACK = 64 * 1024;

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atol(text) > 0 ? std::atol(text) : fallback;
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

long Entries(const char* directory) {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// What a cycle's fault makes of it.
enum class Expected { SUCCESS, PROGRAM_NO_RESPONSE };

struct Draw {
    std::string name;
    std::vector<SimFault> faults;
    Expected expected = Expected::SUCCESS;
};

// Faults whose cost stays under a second a cycle: the erase and the verify wait 5 s a try, so only
// faults that spoil no answer go there; a chunk's tries are 500 ms each.
Draw DrawFault(std::mt19937& random, int chunks) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> chunk(1, chunks);
    const int roll = percent(random);
    if (roll < 40) {
        return {"none", {}, Expected::SUCCESS};
    }
    if (roll < 70) {
        // Spoils nothing: the reply is still read whole.
        static const std::pair<const char*, FaultKind> HARMLESS[] = {
            {"garbage-before", FaultKind::GARBAGE_BEFORE},
            {"split-at-dle", FaultKind::SPLIT_AT_DLE},
            {"block-writes+30", FaultKind::BLOCK_WRITES},
        };
        static const std::pair<const char*, std::uint8_t> COMMANDS[] = {
            {"erase", CMD_ERASE}, {"program", CMD_PROGRAM}, {"verify", CMD_VERIFY}};
        const auto& [kindName, kind] = HARMLESS[percent(random) % 3];
        const auto& [commandName, command] = COMMANDS[percent(random) % 3];
        const bool always = percent(random) < 50;
        return {std::string(kindName) + ":" + commandName + (always ? "@0" : ""),
                {{kind, command, always ? 0 : 1, 30ms}},
                Expected::SUCCESS};
    }
    static const std::pair<const char*, FaultKind> SPOILING[] = {
        {"no-reply", FaultKind::NO_REPLY},
        {"bad-crc", FaultKind::BAD_CRC},
        {"wrong-command", FaultKind::WRONG_COMMAND},
        {"late-reply+600", FaultKind::LATE_REPLY},
    };
    const auto& [kindName, kind] = SPOILING[percent(random) % 4];
    const int at = chunk(random);
    if (roll < 88 || kind == FaultKind::LATE_REPLY) {
        // One try of one chunk spoiled: the next try gets through.
        return {std::string(kindName) + ":program once",
                {{kind, CMD_PROGRAM, at, 600ms}},
                Expected::SUCCESS};
    }
    // All three tries of one chunk spoiled: programming stops there.
    return {std::string(kindName) + ":program thrice",
            {{kind, CMD_PROGRAM, at}, {kind, CMD_PROGRAM, at + 1}, {kind, CMD_PROGRAM, at + 2}},
            Expected::PROGRAM_NO_RESPONSE};
}

class ChainWatch final : public ui::IOperationObserver {
public:
    void OnSupervisorEvent(ui::SupervisorEvent event, const std::string&) override {
        connected = connected || event == ui::SupervisorEvent::CONNECTED;
    }
    void OnOperationEnded(const ui::OperationEnd& end) override {
        if (end.chained) {
            ends.push_back(end);
        }
    }
    bool ChainEnded() const {
        for (const ui::OperationEnd& end : ends) {
            if (end.chainEnded) {
                return true;
            }
        }
        return false;
    }
    bool connected = false;
    std::vector<ui::OperationEnd> ends;
};

struct Figures {
    long resident = 0;
    long descriptors = 0;
    std::size_t logBytes = 0;
};

TEST(Soak, EraseProgramVerifyCyclesWithRandomFaults) {
    const long cycles = EnvNumber("BRENVO_SOAK_CYCLES", 1000);
    const auto seed = static_cast<std::uint32_t>(EnvNumber("BRENVO_SOAK_SEED", 1));
    const auto path = std::filesystem::temp_directory_path() /
                      ("brenvo-soak-" + std::to_string(::getpid()) + ".bin");
    const std::optional<BuiltImage> image = BuildTestImage(path, {APPLICATION_START, 1024, 1});
    ASSERT_TRUE(image);

    const long threadsAtStart = Entries("/proc/self/task");
    std::mt19937 random(seed);
    std::map<std::string, int> injected;                  // by fault drawn
    std::map<std::string, std::pair<int, int>> outcomes;  // by what was expected: seen, expected
    int wrong = 0;
    Figures at100;
    Figures atEnd;
    double slowest = 0;
    std::map<std::string, std::pair<double, int>> spent;  // by fault kind: seconds, cycles
    const auto started = std::chrono::steady_clock::now();
    {
        sim::SimConfig config;
        config.startInBootloader = true;
        auto device = sim::CSimDevice::Create(config);
        CFixedChooser chooser(image->path);
        ChainWatch watch;
        flash::CFlashLoop loop(device, chooser, &watch);
        loop.Start();
        ASSERT_TRUE(loop.RunUntil([&] { return watch.connected; },
                                  std::chrono::steady_clock::now() + CONNECT_LIMIT));
        int chunks = 0;
        for (long cycle = 1; cycle <= cycles; ++cycle) {
            const Draw draw = cycle == 1 ? Draw{"none", {}, Expected::SUCCESS}
                                         : DrawFault(random, std::max(chunks, 1));
            device->SetFaults(draw.faults);
            device->ClearHistory();
            watch.ends.clear();
            const auto cycleStart = std::chrono::steady_clock::now();
            ASSERT_TRUE(loop.Click(ui::Button::LOAD_FILE))
                << "cycle " << cycle << ": the button is not back";
            ASSERT_TRUE(loop.Click(ui::Button::ERASE_PROGRAM_VERIFY))
                << "cycle " << cycle << ": the button is not back";
            ASSERT_TRUE(loop.RunUntil([&] { return watch.ChainEnded(); }, cycleStart + CYCLE_LIMIT))
                << "cycle " << cycle << " (" << draw.name << ") never ended";
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cycleStart)
                    .count();
            slowest = std::max(slowest, took);
            const std::string kind = draw.name.substr(0, draw.name.find(':'));
            spent[kind].first += took;
            ++spent[kind].second;
            if (cycle == 1) {
                for (const Bytes& request : device->Requests()) {
                    chunks += request[0] == CMD_PROGRAM;
                }
            }
            const ui::OperationEnd& last = watch.ends.back();
            const bool verified = last.command == CMD_VERIFY && last.verified;
            const bool programFailed =
                last.command == CMD_PROGRAM && last.outcome == ui::Outcome::NO_RESPONSE;
            const bool holds = FlashHolds(device->Flash(), sim::SimConfig().flashBase,
                                          sim::SimConfig().bootRegionSize, image->memory);
            // Thrice on the last chunk leaves the image in flash all the same: the chunk was
            // written each time, only its answers were spoiled.
            const bool asExpected =
                draw.expected == Expected::SUCCESS ? verified && holds : programFailed;
            const char* expectedName =
                draw.expected == Expected::SUCCESS ? "success" : "program: no response";
            ++injected[draw.name];
            ++outcomes[expectedName].second;
            outcomes[expectedName].first += asExpected;
            if (!asExpected) {
                ++wrong;
                ADD_FAILURE() << "cycle " << cycle << " (" << draw.name << "): expected "
                              << expectedName << ", the chain ended with command "
                              << int(last.command) << " outcome " << int(last.outcome)
                              << (holds ? ", image in flash" : ", image not in flash");
            }
            const bool measure = cycle == MEASURE_AT || cycle == cycles;
            if (measure) {
                Figures& figures = cycle == MEASURE_AT ? at100 : atEnd;
                figures.resident = ResidentBytes();
                figures.descriptors = Entries("/proc/self/fd");
                figures.logBytes = loop.Core().LogText().size();
            }
        }
    }
    const long threadsAtEnd = Entries("/proc/self/task");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::filesystem::remove(path);

    std::printf("soak: %ld cycles, seed %u, %.1f s (%.3f s a cycle, slowest %.3f s)\n", cycles,
                seed, seconds, seconds / static_cast<double>(cycles), slowest);
    for (const auto& [name, count] : injected) {
        std::printf("  injected %-28s %5d\n", name.c_str(), count);
    }
    for (const auto& [kind, time] : spent) {
        std::printf("  cycles with %-16s %5d, %.3f s each on average\n", kind.c_str(), time.second,
                    time.first / time.second);
    }
    for (const auto& [name, counts] : outcomes) {
        std::printf("  outcome %-22s %5d seen as expected of %5d expected\n", name.c_str(),
                    counts.first, counts.second);
    }
    EXPECT_EQ(wrong, 0);
    if (cycles < MEASURE_AT) {
        return;
    }
    const long grown = atEnd.resident - at100.resident;
    const long logGrowth = static_cast<long>(atEnd.logBytes - at100.logBytes);
    std::printf(
        "  resident memory at cycle %d: %ld KiB, at cycle %ld: %ld KiB (%+ld KiB; the log "
        "grew %ld bytes)\n",
        MEASURE_AT, at100.resident / 1024, cycles, atEnd.resident / 1024, grown / 1024, logGrowth);
    std::printf("  open descriptors at cycle %d: %ld, at cycle %ld: %ld\n", MEASURE_AT,
                at100.descriptors, cycles, atEnd.descriptors);
    std::printf("  threads before the core: %ld, after it: %ld\n", threadsAtStart, threadsAtEnd);
    EXPECT_LE(grown, 4 * logGrowth + ALLOCATOR_SLACK) << "resident memory grew";
    EXPECT_EQ(atEnd.descriptors, at100.descriptors) << "descriptors grew";
    EXPECT_EQ(threadsAtEnd, threadsAtStart) << "a thread outlived the core";
}

}  // namespace
}  // namespace brenvo::faults
