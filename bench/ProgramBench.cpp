// Erase-Program-Verify of a 256 KiB image against the simulated device in realistic timing (one
// 64-byte report per millisecond each way). Reports the firmware bytes programmed per second and
// how close programming comes to the link's floor: for every CMD_PROGRAM request, its frame's
// output reports plus the one input report of the reply, at 1 ms a report.
//
// Run once per record layout: the HEX file's 16-byte records as given, and merged into records
// of up to 250 data bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DeviceFrames.h"
#include "ImageBuilder.h"
#include "LoaderSession.h"
#include "SimDevice.h"
#include "SyntheticFirmware.h"

namespace {

using namespace brenvo;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t IMAGE_BYTES = 256 * 1024;
constexpr std::uint32_t APPLICATION_START = 0x1D004000;

HexFile Firmware() {
    SyntheticFirmwareOptions options;
    options.start = APPLICATION_START;
    options.size = IMAGE_BYTES;
    options.seed = 7;
    return SyntheticFirmware(options);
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
        sim::SimConfig config;
        config.timing = sim::SimTiming::Realistic();
        config.startInBootloader = true;
        auto device = sim::CSimDevice::Create(config);
        CLoaderEngine engine(device);
        CLoaderSession session(engine, [](const std::string&) {});
        CFixedChooser chooser(path);
        if (!session.Connect(std::chrono::seconds(10)) || !engine.LoadImage(chooser)) {
            state.SkipWithError("could not connect to the simulated device or load the image");
            return;
        }
        const auto erase = session.Run(CMD_ERASE, 3, 5000);
        const auto programStart = SteadyClock::now();
        const auto program = session.Run(CMD_PROGRAM, 3, 500, std::chrono::minutes(5));
        const double programSeconds =
            std::chrono::duration<double>(SteadyClock::now() - programStart).count();
        const auto verify = session.Run(CMD_VERIFY, 3, 5000);
        const bool verified = erase && program && verify && program->message == WM_LOADER_REPLY &&
                              verify->message == WM_LOADER_REPLY &&
                              static_cast<std::uint16_t>(verify->data[0] | verify->data[1] << 8) ==
                                  engine.GetExpectedCrc();
        if (!verified) {
            state.SkipWithError("Erase-Program-Verify did not verify");
            return;
        }
        double floorSeconds = 0;
        std::size_t requests = 0;
        for (const Bytes& request : device->Requests()) {
            if (request[0] == CMD_PROGRAM) {
                const std::size_t frame = sim::FrameReply(request).size();
                floorSeconds += static_cast<double>((frame + 63) / 64 + 1) / 1000.0;
                ++requests;
            }
        }
        state.SetIterationTime(programSeconds);
        state.counters["firmware_bytes_per_s"] = IMAGE_BYTES / programSeconds;
        state.counters["program_s"] = programSeconds;
        state.counters["link_floor_s"] = floorSeconds;
        state.counters["ratio_to_floor"] = programSeconds / floorSeconds;
        state.counters["requests"] = static_cast<double>(requests);
        state.counters["records"] = static_cast<double>(InspectImage(image).recordsPresent);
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
