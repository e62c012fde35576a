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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FlashCommand.h"
#include "ImageBuilder.h"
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

}  // namespace

BENCHMARK_MAIN();
