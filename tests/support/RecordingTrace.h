// A trace sink that records what the engine tells it, for tests on any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <vector>

#include "TraceSink.h"

namespace brenvo::test {

// Test double for the engine's trace: each Trace call becomes one TraceEntry, kept in call order,
// and tests compare snapshots of that list. The defaulted equality and PrintTo let gtest compare
// entries and show them readably.
struct TraceEntry {
    TraceEvent event;
    std::vector<std::uint8_t> bytes;
    bool operator==(const TraceEntry&) const = default;
};

inline void PrintTo(const TraceEntry& entry, std::ostream* out) {
    // Indexed by the event's numeric value, so the order here must follow TraceEvent's.
    static const char* const names[] = {"REPORT_OUT", "REPORT_IN", "FRAME_DROPPED",
                                        "GIVE_UP_DROPPED"};
    *out << "{" << names[static_cast<int>(entry.event)] << ":" << std::hex;
    for (std::uint8_t byte : entry.bytes) {
        *out << " " << static_cast<int>(byte);
    }
    *out << std::dec << "}";
}

class RecordingTrace final : public ITraceSink {
public:
    void Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(m_mutex);
        // Copies the bytes, so the entry does not depend on the caller's buffer after the call.
        m_entries.push_back({event, {bytes, bytes + count}});
    }
    std::vector<TraceEntry> Entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<TraceEntry> Of(TraceEvent event) const {
        std::vector<TraceEntry> found;
        // Filters a copy and takes no lock itself: Entries() locks, and std::mutex is not
        // recursive.
        for (const TraceEntry& entry : Entries()) {
            if (entry.event == event) {
                found.push_back(entry);
            }
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TraceEntry> m_entries;
};

}  // namespace brenvo::test
