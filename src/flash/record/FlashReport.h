// The end-of-run report that `--json` writes: what was flashed (the image and its SHA-256), into
// which device, each operation with its result, time and throughput, and the exit code. The
// schema is written down in docs/cli.md; every field is filled from what the run saw, and a field
// the run never learnt is null.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "RunRecord.h"

namespace brenvo::flash {

// Keys in the order docs/cli.md gives them. Every text is valid UTF-8 (see Utf8OrEscaped).
nlohmann::ordered_json ReportJson(const RunRecord& run);
// The report as written: ReportJson, indented, with a final line feed. Never throws.
std::string ReportText(const RunRecord& run);

// `text` where it is valid UTF-8; each byte that is not part of a valid sequence is written as
// \xNN. A file name on POSIX is bytes, and JSON (and a terminal) takes only UTF-8.
std::string Utf8OrEscaped(std::string_view text);

// "2024-05-01T12:34:56.789Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point at);

}  // namespace brenvo::flash
