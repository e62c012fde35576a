// brenvo-flash started with no standard handles at all (CreateProcess with STARTF_USESTDHANDLES
// and none given, as a service or a scheduler may start it): the report and the log file each
// hold their own writer's text, and the run ends as it would with a console.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "CommandLine.h"
#include "ExitCodes.h"
#include "win32/SystemErrorText.h"

namespace {

namespace fs = std::filesystem;
using brenvo::flash::EXIT_OK;

// Bounds a run that takes a few seconds, on a machine that may be busy.
constexpr DWORD RUN_BOUND_MS = 120'000;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(FlashStdStreams, WithoutStandardHandlesEveryFileHoldsOnlyItsOwnText) {
    const fs::path folder =
        fs::temp_directory_path() / ("brenvo-std-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const std::string report = (folder / "r.json").string();
    const std::string program = BRENVO_FLASH;
    std::wstring commandLine = brenvo::win32::WideFromUtf8(brenvo::flash::WindowsCommandLine(
        program, {"--simulate=fast", BRENVO_SAMPLE_IMAGE, "--json", report, "--log-dir",
                  (folder / "logs").string()}));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and every one of them left null
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(brenvo::win32::WideFromUtf8(program).c_str(), commandLine.data(),
                               nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &started))
        << GetLastError();
    CloseHandle(started.hThread);
    ASSERT_EQ(WaitForSingleObject(started.hProcess, RUN_BOUND_MS), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);

    EXPECT_EQ(code, static_cast<DWORD>(EXIT_OK));
    const nlohmann::json parsed = nlohmann::json::parse(ReadFile(report), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "the report is JSON alone: " << ReadFile(report);
    EXPECT_EQ(parsed["result"]["exit_code"], EXIT_OK);
    ASSERT_TRUE(parsed["log_file"].is_string());
    const std::string log =
        ReadFile(brenvo::win32::WideFromUtf8(parsed["log_file"].get<std::string>()));
    EXPECT_EQ(Occurrences(log, "Flash Erased"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "brenvo-flash: success"), 1u) << log;
    fs::remove_all(folder);
}

}  // namespace
