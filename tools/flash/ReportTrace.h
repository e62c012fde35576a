// `--trace`: every 64-byte report in both directions, taken where the engine meets the HID
// platform. The one seam for it is MakeTracingPlatform: it wraps whichever platform the run uses
// (the system's or the simulated device) and records each report a device object moves, so the
// engine and the core are untouched. Should the engine gain a trace hook of its own, it replaces
// this wrapper here and nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HidPlatform.h"

namespace brenvo::flash {

struct TracedReport {
    bool out = false;  // host to device
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> data;  // the 64 data bytes
};

// Reports in the order they were moved. Filled on the engine's worker thread, drained on the
// user-interface thread.
class CTraceLog {
public:
    void Add(TracedReport report);
    std::vector<TracedReport> TakeAll();

private:
    std::mutex m_mutex;
    std::vector<TracedReport> m_reports;
};

std::shared_ptr<hid::IHidPlatform> MakeTracingPlatform(std::shared_ptr<hid::IHidPlatform> inner,
                                                       std::shared_ptr<CTraceLog> log);

// "> 01 10 01 ..." (host to device) or "< ..." with the seconds since `start`.
std::string FormatTracedReport(const TracedReport& report,
                               std::chrono::steady_clock::time_point start);

}  // namespace brenvo::flash
