/*
 * Turns a finished run's record into the JSON report. ReportJson() builds the object key by key in
 * a fixed order, with null for optional values that are not set, and ReportText() prints it
 * indented. Paths, messages and other texts from outside pass through Utf8OrEscaped(), which walks
 * the bytes with ValidSequence() and escapes whatever that rejects, so that the JSON can hold
 * them.
 */
#include "FlashReport.h"

#include <cstdio>

#include "RunStatus.h"
#include "UtcTime.h"

namespace brenvo::flash {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none.
std::size_t ValidSequence(std::string_view text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // pass for ASCII. The caller must not pass an empty text, since byte(0) is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the last branch, as do stray continuation bytes (0x80 to 0xBF) and leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end of the text is rejected before
    // byte(1) could read past it. Only the second byte has the narrowed range: E0 80 80 fails here
    // because 0x80 is below 0xA0, while E2 82 AC passes and gives 3.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

nlohmann::ordered_json Text(const std::string& text) {
    return Utf8OrEscaped(text);
}

nlohmann::ordered_json OrNullText(const std::optional<std::string>& value) {
    return value ? Text(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string Utf8OrEscaped(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = ValidSequence(text);
        if (length == 0) {
            // Four characters and the terminating zero are written, as in \xC3.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned char>(text.front()));
            valid += escaped;
            // Only the rejected byte is skipped, so the bytes after it get their own chance: C3 28
            // becomes \xC3 followed by a plain parenthesis. Each round removes at least one byte,
            // which ends the loop.
            text.remove_prefix(1);
        } else {
            valid.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return valid;
}

std::string ReportText(const RunRecord& run) {
    // The texts are made valid above; should one slip through, a replacement character is
    // better than an exception after the device was flashed.
    return ReportJson(run).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

std::string UtcTimestamp(std::chrono::system_clock::time_point at) {
    return platform::UtcTimestamp(at);
}

nlohmann::ordered_json ReportJson(const RunRecord& run) {
    nlohmann::ordered_json report;
    report["tool"] = {{"name", run.toolName}, {"version", run.toolVersion}};
    if (run.image) {
        const ImageRecord& image = *run.image;
        report["image"] = {{"path", Text(image.path)},
                           {"sha256", image.sha256},
                           {"records", image.records},
                           {"verify_address", image.verifyAddress},
                           {"verify_length", image.verifyLength},
                           {"crc", image.crc}};
    } else {
        report["image"] = nullptr;
    }
    nlohmann::ordered_json serial = nullptr;
    // The serial number is reported as a pair or not at all; one word alone leaves it null.
    if (run.device.serialWord1 && run.device.serialWord2) {
        serial = nlohmann::ordered_json::array({*run.device.serialWord1, *run.device.serialWord2});
    }
    report["device"] = {{"path", OrNullText(run.device.path)},
                        {"port", OrNullText(run.device.port)},
                        {"product_string", OrNullText(run.device.productString)},
                        {"serial_string", OrNullText(run.device.serialString)},
                        {"serial", serial},
                        {"bootloader_version", OrNullText(run.device.bootloaderVersion)}};
    // Set before the loop, so a run without operations reports an empty array and not a missing
    // key.
    report["operations"] = nlohmann::ordered_json::array();
    for (const OperationRecord& operation : run.operations) {
        // An operation with no measured time reports a rate of 0, since a division by zero would
        // give infinity or NaN, which JSON has no number for. 3000 bytes in 1.5 seconds give 2000.
        const double perSecond =
            operation.durationSeconds > 0.0
                ? static_cast<double>(operation.bytes) / operation.durationSeconds
                : 0.0;
        report["operations"].push_back({{"name", operation.name},
                                        {"chained", operation.chained},
                                        {"result", operation.result},
                                        {"started", UtcTimestamp(operation.started)},
                                        {"duration_s", operation.durationSeconds},
                                        {"bytes", operation.bytes},
                                        {"bytes_per_s", perSecond},
                                        {"cause", OrNullText(operation.cause)}});
    }
    report["result"] = {{"exit_code", run.exitCode},
                        {"status", RunStatus(run)},
                        {"message", Text(run.message)},
                        {"output_failure", OrNullText(run.outputFailure)}};
    report["log_file"] = OrNullText(run.logFile);
    report["log_file_error"] = OrNullText(run.logFileError);
    return report;
}

}  // namespace brenvo::flash
