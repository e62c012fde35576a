/*
 * Formats a time point as UTC text with milliseconds; the epoch gives 1970-01-01T00:00:00.000Z.
 */
#include "UtcTime.h"

#include <cstdio>
#include <ctime>

namespace brenvo::platform {

std::string UtcTimestamp(std::chrono::system_clock::time_point at) {
    const auto sinceEpoch =
        std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // floor, not truncation: a time before 1970 still gets milliseconds from 0 to 999.
    const auto seconds = static_cast<std::time_t>(sinceEpoch / 1000 - (sinceEpoch % 1000 < 0));
    // For -1 ms, seconds is 0 - 1 = -1 and this is (-1 + 1000) % 1000 = 999: 23:59:59.999 on the
    // day before.
    const int milliseconds = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
    return text;
}

}  // namespace brenvo::platform
