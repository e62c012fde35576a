// Wall-clock time as the reports write it: UTC, ISO 8601, milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace brenvo::platform {

// "2024-05-01T12:34:56.789Z". Thread-safe (no shared static buffer).
std::string UtcTimestamp(std::chrono::system_clock::time_point at);

}  // namespace brenvo::platform
