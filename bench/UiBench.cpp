// The loader window's cost, measured on the real program: brenvo-loader searching with no device
// present (the hidapi platform), against a bare QDialog with the same controls started the same
// way in the same run.
//
//   idle_cpu_percent  CPU time brenvo-loader uses over 30 s of searching, in % of one core
//   startup_ratio     time from starting the process to its first drawn window, loader / bare
//   rss_ratio         resident memory a second after that, loader / bare
//
// Both programs print "shown" when first drawn. Run it with a display (xvfb-run) or with
// QT_QPA_PLATFORM=offscreen; the programs inherit it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int STARTS = 5;
constexpr auto SETTLE = 1s;
constexpr auto IDLE_SPAN = 30s;
constexpr int SHOWN_LIMIT_MS = 20000;

struct Started {
    double startupMs = -1;
    double rssKiB = -1;
};

double ProcField(qint64 pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(key.size()));
        }
    }
    return -1;
}

// User plus system CPU time of a process, in seconds.
double CpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {  // utime, stime
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts `program` and waits for its first window; the process is left running.
Started Start(QProcess& process, const QString& program, const QStringList& arguments) {
    Started started;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray out;
    while (!out.contains("shown\n") && clock.elapsed() < SHOWN_LIMIT_MS) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        if (process.state() == QProcess::NotRunning) {
            return started;
        }
    }
    if (!out.contains("shown\n")) {
        return started;
    }
    started.startupMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::this_thread::sleep_for(SETTLE);
    started.rssKiB = ProcField(process.processId(), "status", "VmRSS:");
    return started;
}

void End(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LoaderWindow(benchmark::State& state) {
    const QString loader = QStringLiteral(BRENVO_LOADER);
    const QString bare = QStringLiteral(BRENVO_BARE_DIALOG);
    std::vector<double> startup[2], rss[2];  // 0: bare, 1: loader
    double idleCpuPercent = -1;
    for (auto _ : state) {
        // Alternating, so that a slower stretch of the machine weighs on both alike.
        for (int round = 0; round < STARTS; ++round) {
            for (int which = 0; which < 2; ++which) {
                QProcess process;
                const Started started =
                    which == 0 ? Start(process, bare, {})
                               : Start(process, loader, {QStringLiteral("--report-shown")});
                End(process);
                if (started.startupMs < 0 || started.rssKiB < 0) {
                    state.SkipWithError("a program did not show its window");
                    return;
                }
                startup[which].push_back(started.startupMs);
                rss[which].push_back(started.rssKiB);
            }
        }
        QProcess process;
        if (Start(process, loader, {QStringLiteral("--report-shown")}).startupMs < 0) {
            state.SkipWithError("brenvo-loader did not show its window");
            return;
        }
        const double before = CpuSeconds(process.processId());
        std::this_thread::sleep_for(IDLE_SPAN);
        const double after = CpuSeconds(process.processId());
        End(process);
        idleCpuPercent =
            100.0 * (after - before) / std::chrono::duration<double>(IDLE_SPAN).count();
        state.SetIterationTime(Median(startup[1]) / 1000.0);
    }
    state.counters["idle_cpu_percent"] = idleCpuPercent;
    state.counters["startup_ratio"] = Median(startup[1]) / Median(startup[0]);
    state.counters["rss_ratio"] = Median(rss[1]) / Median(rss[0]);
    state.counters["startup_ms"] = Median(startup[1]);
    state.counters["bare_startup_ms"] = Median(startup[0]);
    state.counters["rss_kib"] = Median(rss[1]);
    state.counters["bare_rss_kib"] = Median(rss[0]);
}
BENCHMARK(BM_LoaderWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
