// Erase-Program-Verify of a 256 KiB image against the simulated device in realistic timing (one
// 64-byte report per millisecond each way), through the product path: brenvo-flash's run of the
// behaviour core. Run once per record layout: the HEX file's 16-byte records as given, and merged
// into records of up to 250 data bytes.
//
// The simulated device records, for every request, when it was receiving, busy and replying, and
// when the host read the reply. From that:
//   ratio_to_floor      programming time (first chunk's first report to the last reply read) over
//                       the floor: for each chunk the time the device took receiving it (as
//                       measured), its programming time and the reply's reports out, back to
//                       back; what is left above 1 is the host's
//   host_ms_p50, _p99   the host's share per chunk: from the reply being available to the next
//                       chunk's first report
//   sim_timing_error    how far the simulated link's sleeps overshoot the 1 ms a report it models
//                       (receive time measured over receive time modelled, minus 1), so the ratio
//                       can be read as the loader's and not the simulator's
// SeveralDevices (below) times the brenvo-flash program itself: four devices against one, and a
// device that already holds the image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FlashCommand.h"
#include "ImageBuilder.h"
#include "SimBench.h"
#include "SimDevice.h"
#include "SyntheticFirmware.h"

namespace {

using namespace brenvo;
using std::chrono::duration;
using Seconds = duration<double>;

constexpr std::uint32_t IMAGE_BYTES = 256 * 1024;
constexpr std::uint32_t APPLICATION_START = 0x1D004000;

HexFile Firmware() {
    SyntheticFirmwareOptions options;
    options.start = APPLICATION_START;
    options.size = IMAGE_BYTES;
    options.seed = 7;
    return SyntheticFirmware(options);
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

void EraseProgramVerify(benchmark::State& state, bool merge) {
    BuildOptions options;
    options.merge = merge;
    const Bytes image = BuildImage(Firmware(), options).image;
    const std::string path = (std::filesystem::temp_directory_path() /
                              (merge ? "brenvo-bench-merged.bin" : "brenvo-bench.bin"))
                                 .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        flash::FlashEnv env;
        env.out = &out;
        env.err = &err;
        const int exitCode = flash::RunFlash({"--simulate=realistic", "-q", path}, env);
        if (exitCode != 0 || !env.simDevice) {
            state.SkipWithError(("the run did not verify: " + err.str() + out.str()).c_str());
            return;
        }
        const sim::SimTiming timing = sim::SimTiming::Realistic();
        std::vector<sim::RequestTiming> chunks;
        for (const sim::RequestTiming& request : env.simDevice->Timings()) {
            if (request.command == CMD_PROGRAM && request.reportsOut > 0) {
                chunks.push_back(request);
            }
        }
        if (chunks.empty()) {
            state.SkipWithError("no chunk was programmed");
            return;
        }
        double floor = 0;
        double received = 0;
        double receiveModelled = 0;
        std::vector<double> hostMs;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const sim::RequestTiming& c = chunks[i];
            const double in = Seconds(timing.reportInterval).count() * c.reportsIn;
            const double receiving = Seconds(c.received - c.receiveStart).count();
            floor += receiving + Seconds(c.work).count() +
                     Seconds(timing.reportInterval).count() * c.reportsOut;
            received += receiving;
            receiveModelled += in;
            if (i + 1 < chunks.size()) {
                hostMs.push_back(
                    duration<double, std::milli>(chunks[i + 1].receiveStart - c.replyDone).count());
            }
        }
        const double programSeconds =
            Seconds(chunks.back().replyRead - chunks.front().receiveStart).count();
        state.SetIterationTime(programSeconds);
        state.counters["firmware_bytes_per_s"] = IMAGE_BYTES / programSeconds;
        state.counters["program_s"] = programSeconds;
        state.counters["floor_s"] = floor;
        state.counters["ratio_to_floor"] = programSeconds / floor;
        state.counters["host_ms_p50"] = Percentile(hostMs, 0.50);
        state.counters["host_ms_p99"] = Percentile(hostMs, 0.99);
        state.counters["sim_timing_error"] = received / receiveModelled - 1;
        state.counters["requests"] = static_cast<double>(chunks.size());
    }
    std::filesystem::remove(path);
}

void RecordsAsGiven(benchmark::State& state) {
    EraseProgramVerify(state, false);
}
void RecordsMerged(benchmark::State& state) {
    EraseProgramVerify(state, true);
}

BENCHMARK(RecordsAsGiven)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(RecordsMerged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Wall time of one brenvo-flash process with `arguments`, or a negative time when it failed.
double TimedFlash(const std::string& arguments) {
    const auto started = std::chrono::steady_clock::now();
    const int status = std::system(
        (std::string(BRENVO_FLASH) + " " + arguments + " >/dev/null 2>&1 </dev/null").c_str());
    const Seconds took = std::chrono::steady_clock::now() - started;
    return status == 0 ? took.count() : -1.0;
}

constexpr int SEVERAL = 4;
constexpr std::uint64_t SEVERAL_SEED = 1;

// How much later than one device alone the slowest of the bench's devices comes back as its
// bootloader: the simulated devices' own doing (their delays drawn from the seed), not the
// loader's.
double SlowestExtraDelay() {
    sim::SimBenchConfig bench;
    bench.devices = SEVERAL;
    bench.seed = SEVERAL_SEED;
    bench.base.timing = sim::SimTiming::Realistic();
    bench.delaySpread = sim::DELAY_SPREAD_REALISTIC;
    sim::milliseconds slowest{0};
    for (int index = 1; index <= SEVERAL; ++index) {
        slowest = std::max(slowest, sim::BenchDeviceConfig(bench, index).timing.reenumerationDelay -
                                        bench.base.timing.reenumerationDelay);
    }
    return Seconds(slowest).count();
}

// The product's processes as a production line runs them, on the merged 256 KiB image in
// realistic timing, all in the same run:
//   one_s             one device, a full Erase-Program-Verify (brenvo-flash alone)
//   four_s            four devices with --all: four child processes in parallel on this machine;
//                     each simulated device comes back as its bootloader after its own delay
//                     (0 to 1.5 s more than one alone, from the seed), which is in this time too
//   parallel_ratio    four_s / one_s (goal: at most 1.15)
//   spread_s          of four_s, how much later than one alone the slowest device came back as its
//                     bootloader (known from the seed): the simulated devices' share, not the
//                     loader's
//   parallel_ratio_less_spread  (four_s - spread_s) / one_s: what running four costs the loader
//   unchanged_s       --skip-unchanged on a device that already holds the image
//   unchanged_ratio   unchanged_s / one_s (goal: at most 0.1)
void SeveralDevices(benchmark::State& state) {
    BuildOptions options;
    options.merge = true;
    const Bytes image = BuildImage(Firmware(), options).image;
    const std::string path =
        (std::filesystem::temp_directory_path() / "brenvo-bench-several.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    for (auto _ : state) {
        const double one = TimedFlash("--simulate=realistic -q " + path);
        const double four =
            TimedFlash("--simulate=realistic -q --simulate-devices " + std::to_string(SEVERAL) +
                       " --sim-seed " + std::to_string(SEVERAL_SEED) + " --all " + path);
        const double unchanged = TimedFlash(
            "--simulate=realistic -q --skip-unchanged --sim-preload " + path + " " + path);
        if (one <= 0 || four <= 0 || unchanged <= 0) {
            state.SkipWithError("a run did not succeed");
            break;
        }
        state.SetIterationTime(four);
        state.counters["one_s"] = one;
        state.counters["four_s"] = four;
        state.counters["parallel_ratio"] = four / one;
        const double spread = SlowestExtraDelay();
        state.counters["spread_s"] = spread;
        state.counters["parallel_ratio_less_spread"] = (four - spread) / one;
        state.counters["unchanged_s"] = unchanged;
        state.counters["unchanged_ratio"] = unchanged / one;
    }
    std::filesystem::remove(path);
}

BENCHMARK(SeveralDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
