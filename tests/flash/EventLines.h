// Reading what brenvo-flash --events wrote as a follower would: every line must be a whole JSON
// object of the schema (its "schema", "event" and UTC "time"), and the stream ends with a line end.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvo::flash::test {

struct EventLines {
    std::vector<nlohmann::json> events;
    std::vector<std::string> names;
    // Empty when every line is a well-formed event; else what is wrong, and where.
    std::string problem;

    // Whether `wanted` appear in this order among the names (others may stand between).
    bool InOrder(const std::vector<std::string>& wanted) const {
        auto at = names.begin();
        for (const std::string& name : wanted) {
            at = std::find(at, names.end(), name);
            if (at == names.end()) {
                return false;
            }
            ++at;
        }
        return true;
    }
    long Count(const std::string& name) const {
        return std::count(names.begin(), names.end(), name);
    }
    std::vector<nlohmann::json> Named(const std::string& name) const {
        std::vector<nlohmann::json> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const nlohmann::json& event) { return event["event"] == name; });
        return found;
    }
    std::string Names() const {
        std::string text;
        for (const std::string& name : names) {
            text += (text.empty() ? "" : " ") + name;
        }
        return text;
    }
};

// "2026-12-16T14:02:31.193Z": UTC to the millisecond.
inline bool IsUtcTime(const std::string& time) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (time.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (shape[i] == 'd' ? !digit : time[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

inline EventLines ParseEventLines(const std::string& text) {
    EventLines lines;
    if (!text.empty() && text.back() != '\n') {
        lines.problem = "the last line has no end: " + text.substr(text.rfind('\n') + 1);
    }
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        const bool wellFormed =
            !event.is_discarded() && event.is_object() && event.value("schema", 0) == 1 &&
            event.contains("event") && event["event"].is_string() && event.contains("time") &&
            event["time"].is_string() && IsUtcTime(event["time"].get<std::string>());
        if (!wellFormed) {
            if (lines.problem.empty()) {
                lines.problem = "line " + std::to_string(number) + " is no event: " + line;
            }
            continue;
        }
        lines.events.push_back(event);
        lines.names.push_back(event["event"]);
    }
    return lines;
}

inline EventLines ReadEventLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ParseEventLines({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

}  // namespace brenvo::flash::test
