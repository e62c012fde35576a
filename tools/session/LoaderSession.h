// Drives the engine from the command line the way the window does: brings the device from
// application mode into its bootloader, connects, and runs requests one at a time, waiting for
// each one's notice. For the demo, the benchmarks and the end-to-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoaderEngine.h"

namespace brenvo {

struct Outcome {
    unsigned message = 0;  // WM_LOADER_REPLY, WM_LOADER_NO_RESPONSE or WM_LOADER_IMAGE_FAILED
    std::uint8_t code = 0;
    Bytes data;  // the reply's data bytes that the window would read
};

class CLoaderSession final : public INoticeTarget {
public:
    using Log = std::function<void(const std::string&)>;

    CLoaderSession(CLoaderEngine& engine, Log log);
    ~CLoaderSession() override;

    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // Finds the device (application mode first), sends it into its bootloader, opens that and
    // asks its version. True once the bootloader answered.
    bool Connect(std::chrono::milliseconds timeout);

    // Arms one request and waits for its notice; nothing when the engine refused it or no notice
    // came in time.
    std::optional<Outcome> Run(std::uint8_t code, std::uint16_t tries, std::uint16_t timeoutMs,
                               std::chrono::milliseconds wait = std::chrono::seconds(60));
    std::optional<Outcome> WaitNotice(std::chrono::milliseconds wait);

    // Erase, program and verify as the window's chain does, logging its lines. True when the
    // device's CRC matched the image's.
    bool EraseProgramVerify();

    // The paths of the HID interfaces whose removal was noticed, oldest first.
    std::vector<std::string> RemovedPaths() const;
    // Whether the device the session opened last has been removed.
    bool OpenDeviceRemoved() const;

private:
    CLoaderEngine& m_engine;
    Log m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Outcome> m_outcomes;
    std::vector<std::string> m_removedPaths;
};

}  // namespace brenvo
