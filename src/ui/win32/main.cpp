// brenvo-loader.exe: the loader window on Windows. It searches for the device over USB HID, brings
// it into its bootloader and lets the operator load an image and erase, program, verify and start
// it; with --simulate it does the same with the simulated device, so the whole flow runs without
// hardware.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// First: the simulated device's header has names that <windows.h> defines as macros.
#include "SimDevice.h"
#include "SystemHidPlatform.h"

#include "ConsoleText.h"
#include "LoaderWindow.h"
#include "LogFile.h"
#include "RunLog.h"
#include "Version.h"
#include "WideText.h"

#include <shellapi.h>
#include <windows.h>

#ifndef BRENVO_BUILD_SAMPLE_DIR
#define BRENVO_BUILD_SAMPLE_DIR ""
#endif

namespace {

using namespace brenvo;

constexpr const char* PROGRAM = "brenvo-loader";
constexpr const char* SAMPLE_IMAGE_NAME = "sample-firmware.bin";
constexpr int EXIT_USAGE = 2;

constexpr const char* HELP_TEXT =
    "Usage: brenvo-loader [options]\n"
    "Loads firmware into the Brenvo USB audio device: finds it, brings it into its bootloader, "
    "and erases, programs, verifies and starts it.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help and exit.\n"
    "  -v, --version   Show the version and exit.\n"
    "  --simulate      Work with a simulated device instead of USB; the Open dialog opens on the\n"
    "                  sample image's folder.\n"
    "  --choose FILE   For tests and automation: Load File takes FILE without a dialog.\n"
    "  --log-dir DIR   Write this run's log file (the log's lines with their times) into DIR\n"
    "                  instead of the user's log folder (below), where the newest 50 are kept.\n"
    "  --no-log-file   Write no log file for this run.\n"
    "\n"
    "Each run's log is kept in ";

struct Options {
    bool help = false;
    bool version = false;
    bool simulate = false;
    std::optional<std::string> choose;
    ui::RunLogSettings log;
    std::string error;  // empty: the command line was understood
};

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 1; i < args.size() && options.error.empty(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help" || arg == "-?") {
            options.help = true;
        } else if (arg == "-v" || arg == "--version") {
            options.version = true;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--no-log-file") {
            options.log.enabled = false;
        } else if (arg.starts_with("--log-dir=")) {
            options.log.directory = std::string(arg.substr(10));
        } else if (arg == "--log-dir") {
            if (i + 1 == args.size()) {
                options.error = "--log-dir needs a folder";
            } else {
                options.log.directory = args[++i];
            }
        } else if (arg.starts_with("--choose=")) {
            options.choose = std::string(arg.substr(9));
        } else if (arg == "--choose") {
            if (i + 1 == args.size()) {
                options.error = "--choose needs a file";
            } else {
                options.choose = args[++i];
            }
        } else {
            options.error = "unknown option '" + std::string(arg) + "'";
        }
    }
    return options;
}

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            args.push_back(ui::win32::Narrow(wide[i]));
        }
        LocalFree(wide);
    }
    return args;
}

// On the command line the user started the program from; in a message box when there is none.
void Tell(const std::string& text, bool error) {
    using ui::win32::Stream;
    if (!ui::win32::WriteToConsole(text,
                                   error ? Stream::STANDARD_ERROR : Stream::STANDARD_OUTPUT)) {
        MessageBoxW(nullptr, ui::win32::Widen(text).c_str(), L"brenvo-loader",
                    MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    }
}

std::string ProgramFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return ui::win32::Narrow(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(ui::win32::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The sample image that --simulate offers: beside the program (as the zip has it), or, run from
// the build tree, where the build made it. Returns its folder, empty when there is none.
std::string FindSampleFolder() {
    for (const std::string& folder : {ProgramFolder(), std::string(BRENVO_BUILD_SAMPLE_DIR)}) {
        if (!folder.empty() && IsFile(folder + "\\" + SAMPLE_IMAGE_NAME)) {
            return folder;
        }
    }
    return {};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = Arguments();
    const Options options = ParseOptions(args);
    if (!options.error.empty()) {
        Tell(std::string(PROGRAM) + ": " + options.error + "\nRun with --help for the options.\n",
             true);
        return EXIT_USAGE;
    }
    if (options.help) {
        Tell(std::string(HELP_TEXT) + platform::DefaultLogDirectoryText() + ".\n", false);
        return 0;
    }
    if (options.version) {
        Tell(std::string(PROGRAM) + " " + VERSION_TEXT + "\n", false);
        return 0;
    }

    // Its lines reach the file as they are logged: a window that closes itself loses none.
    ui::CRunLog runLog(PROGRAM, VERSION_TEXT,
                       std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                       options.log);

    std::shared_ptr<hid::IHidPlatform> platform;
    ui::win32::LoaderWindowOptions windowOptions;
    windowOptions.runLog = &runLog;
    if (options.simulate) {
        sim::SimConfig config;
        config.timing = sim::SimTiming::Realistic();
        platform = sim::CSimDevice::Create(config);
        windowOptions.imageFolder = FindSampleFolder();
    } else {
        platform = hid::MakeSystemHidPlatform();
    }
    if (options.choose) {
        windowOptions.chooser = std::make_unique<CFixedChooser>(*options.choose);
    }

    ui::win32::CLoaderWindow window(std::move(platform), std::move(windowOptions));
    if (!window.Create()) {
        Tell(std::string(PROGRAM) + ": the window could not be made\n", true);
        runLog.Result("the window could not be made", 1);
        return 1;
    }
    window.RunUntilClosed();
    runLog.Result("the window closed", 0);
    return 0;
}
