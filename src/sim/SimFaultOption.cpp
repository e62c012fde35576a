/*
 * Turns one command-line fault text into a SimFault, or into an error that names the first thing
 * found wrong. ParseSimFault cuts the text from the right, looks its names up in two tables and
 * leaves the numbers to ParseCount. The same tables supply the name lists, so a name added to a
 * table is both accepted and listed.
 */
#include "SimFaultOption.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace brenvo::flash {
namespace {

using sim::FaultKind;

const std::pair<const char*, FaultKind> KINDS[] = {
    {"no-reply", FaultKind::NO_REPLY},
    {"bad-crc", FaultKind::BAD_CRC},
    {"late-reply", FaultKind::LATE_REPLY},
    {"garbage-before", FaultKind::GARBAGE_BEFORE},
    {"split-at-dle", FaultKind::SPLIT_AT_DLE},
    {"wrong-command", FaultKind::WRONG_COMMAND},
    {"unplug", FaultKind::UNPLUG},
    {"stay-away", FaultKind::STAY_AWAY},
    {"block-writes", FaultKind::BLOCK_WRITES},
};

const std::pair<const char*, std::uint8_t> COMMANDS[] = {
    {"version", CMD_VERSION}, {"erase", CMD_ERASE},     {"program", CMD_PROGRAM},
    {"verify", CMD_VERIFY},   {"run-app", CMD_RUN_APP}, {"enter-boot", CMD_ENTER_BOOT},
};

// A whole non-negative decimal number that fits an int.
bool ParseCount(const std::string& text, int& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value >= 0;
}

}  // namespace

FaultParse ParseSimFault(const std::string& text) {
    FaultParse result;
    // Leaves ok false, and the fault may be partly filled by then, so a caller has to check ok
    // first.
    const auto fail = [&](const std::string& why) {
        result.error = "--sim-fault " + text + ": " + why;
        return result;
    };
    // The parts stand in a fixed order, each behind its own mark.
    const std::size_t plus = text.find('+');
    // For late-reply:erase@2+6000 the cuts leave late-reply:erase@2, then late-reply:erase, then
    // late-reply. A missing mark gives npos, for which substr keeps the whole text.
    const std::string beforeDelay = text.substr(0, plus);
    const std::size_t at = beforeDelay.find('@');
    const std::string beforeCount = beforeDelay.substr(0, at);
    const std::size_t colon = beforeCount.find(':');
    const std::string kindName = beforeCount.substr(0, colon);

    bool kindKnown = false;
    for (const auto& [name, kind] : KINDS) {
        if (kindName == name) {
            result.fault.kind = kind;
            kindKnown = true;
        }
    }
    if (!kindKnown) {
        return fail("unknown fault kind \"" + kindName + "\"");
    }
    if (colon != std::string::npos) {
        const std::string commandName = beforeCount.substr(colon + 1);
        bool commandKnown = false;
        for (const auto& [name, code] : COMMANDS) {
            if (commandName == name) {
                result.fault.command = code;
                commandKnown = true;
            }
        }
        if (!commandKnown) {
            return fail("unknown command \"" + commandName + "\"");
        }
    }
    if (at != std::string::npos &&
        !ParseCount(beforeDelay.substr(at + 1), result.fault.occurrence)) {
        return fail("the occurrence after @ is a whole number, 0 for every one");
    }
    const bool late = result.fault.kind == FaultKind::LATE_REPLY;
    const bool blocks = result.fault.kind == FaultKind::BLOCK_WRITES;
    if (plus != std::string::npos) {
        int delay = 0;
        if (!ParseCount(text.substr(plus + 1), delay)) {
            return fail("the delay after + is a whole number of milliseconds");
        }
        if (!late && !blocks) {
            return fail("a delay applies to late-reply and block-writes only");
        }
        // Reached only by late-reply and block-writes. For block-writes a delay of 0 makes the
        // simulated device hold the write for good.
        result.fault.delay = std::chrono::milliseconds(delay);
    } else if (late) {
        return fail("late-reply needs its delay, e.g. late-reply:erase+6000");
    }
    result.ok = true;
    return result;
}

std::vector<std::string> SimFaultKindNames() {
    std::vector<std::string> names;
    for (const auto& kind : KINDS) {
        names.emplace_back(kind.first);
    }
    return names;
}

std::vector<std::string> SimCommandNames() {
    std::vector<std::string> names;
    for (const auto& command : COMMANDS) {
        names.emplace_back(command.first);
    }
    return names;
}

}  // namespace brenvo::flash
