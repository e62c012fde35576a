// The whole request/reply exchange against a device whose every input report comes from the fuzz
// data: requests (codes 1..6 with their tries and time-outs, now and then armed over one still in
// flight, as the supervisor does when it finds the bootloader again), raw reports, well-formed
// reply frames (so that the fuzzer gets past the CRC), passes and jumps of a fake clock.
//
// Every notice belongs to the latest request, which has not ended yet: so each request that ends
// gets one notice, and one replaced by a newer request gets none. A reply carries the awaited
// command byte and hands over exactly the frame's data, zero behind it, in the engine's reply
// buffer. Once the script is done, the latest request ends within its tries and time-outs: the
// engine never leaves the window waiting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Crc16.h"
#include "EngineAccess.h"
#include "FakeClock.h"
#include "FuzzCheck.h"
#include "ImageBytes.h"
#include "MemoryHidPlatform.h"
#include "ReferenceFrame.h"

namespace {

using namespace brenvo;

constexpr const char* PATH = "/dev/hidraw-fuzz";
constexpr unsigned MAX_TRIES = 4;
constexpr unsigned MAX_TIMEOUT_MS = 15;
constexpr unsigned MAX_CLOCK_JUMP_MS = 0xFFFF;
// Passes a request takes at most to end once no more input comes: a request armed over one that
// awaits its reply goes out at that one's deadline, each try waits its time-out and one more pass,
// and the give-up is posted in the pass after the last.
constexpr unsigned DRAIN_PASSES = (MAX_TRIES + 1) * (MAX_TIMEOUT_MS + 2) + 4;

// An image of a few chunks, so that CMD_PROGRAM and CMD_VERIFY arm. Its records are opaque to the
// engine, so it goes in as loaded, unchecked.
const ImageLoad& Image() {
    static const ImageLoad image = [] {
        test::ImageLayout layout;
        for (int r = 0; r < 30; ++r) {
            Bytes record(90);
            for (std::size_t i = 0; i < record.size(); ++i) {
                record[i] = static_cast<std::uint8_t>(r * 7 + i);
            }
            layout.records.push_back(record);
        }
        layout.recordCount = 30;
        return test::UncheckedLoad(test::ImageFileBytes(layout));
    }();
    return image;
}

// Reads the script out of the fuzz data; zeros once it runs out.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    Bytes Take(std::size_t count) {
        const std::size_t n = std::min(count, m_size - std::min(m_at, m_size));
        Bytes out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

struct Request {
    std::uint8_t code;
    std::uint16_t tries;
    std::uint16_t timeoutMs;
    bool ended = false;
};

// Holds every notice against the requests armed so far, as it is posted.
class Judge final : public INoticeTarget {
public:
    explicit Judge(LoaderEngineTestAccess& access) : m_access(access) {}

    void Armed(const Request& request) { m_requests.push_back(request); }
    bool LatestEnded() const { return m_requests.empty() || m_requests.back().ended; }
    const Request* Latest() const { return m_requests.empty() ? nullptr : &m_requests.back(); }

    void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        FUZZ_CHECK(!LatestEnded());
        Request& latest = m_requests.back();
        latest.ended = true;
        FUZZ_CHECK(wParam == latest.code);
        if (message == WM_LOADER_NO_RESPONSE) {
            FUZZ_CHECK(lParam == 0);
            return;
        }
        FUZZ_CHECK(message == WM_LOADER_REPLY);
        // The frame that ended the request is still in the decoder's store while it is posted.
        const std::uint16_t stored = m_access.RxIndex();
        const std::uint8_t* frame = m_access.RxBuffer();
        FUZZ_CHECK(stored >= 3 && stored <= RX_STORE_LIMIT);
        FUZZ_CHECK(frame[0] == wParam);
        FUZZ_CHECK(Crc16(frame, stored - 2u) == (frame[stored - 2] | frame[stored - 1] << 8));
        const auto* data = reinterpret_cast<const std::uint8_t*>(lParam);
        FUZZ_CHECK(data == m_access.ReplyData());
        const std::size_t length = stored - 3u;
        FUZZ_CHECK(std::memcmp(data, frame + 1, length) == 0);
        for (std::size_t i = length; i < RX_BUFFER_SIZE; ++i) {
            FUZZ_CHECK(data[i] == 0);
        }
    }

private:
    LoaderEngineTestAccess& m_access;
    std::vector<Request> m_requests;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    std::uint32_t start = 0;
    for (int i = 0; i < 4; ++i) {
        start = start << 8 | script.Byte();
    }
    const auto platform = std::make_shared<hid::CMemoryHidPlatform>();
    platform->SetReadsWait(false);
    platform->Plug(PATH, DEVICE_VID, BOOTLOADER_PID);
    test::FakeClock clock(start);
    CLoaderEngine engine(platform, clock);
    LoaderEngineTestAccess access(engine);
    Judge judge(access);
    engine.SetNoticeTarget(&judge);
    FUZZ_CHECK(engine.OpenDevice(DEVICE_VID, BOOTLOADER_PID, nullptr));
    CLoadedChooser chooser(Image());
    FUZZ_CHECK(engine.LoadImage(chooser));

    std::size_t queued = 0;
    auto pass = [&] {
        access.Pass();
        clock.Advance(1);
    };
    while (!script.Done()) {
        const std::uint8_t op = script.Byte();
        switch (op % 6) {
            case 0:
            case 1: {  // a request; while one is in flight only when the op says so
                const bool replace = op % 6 == 1;
                if (!judge.LatestEnded() && !replace) {
                    break;
                }
                Request request{static_cast<std::uint8_t>(CMD_VERSION + script.Byte() % 6),
                                static_cast<std::uint16_t>(1 + script.Byte() % MAX_TRIES),
                                static_cast<std::uint16_t>(script.Byte() % (MAX_TIMEOUT_MS + 1))};
                FUZZ_CHECK(engine.SendCommand(request.code, request.tries, request.timeoutMs));
                if (request.code == CMD_RUN_APP) {
                    request.tries = 1;  // the engine gives Run Application one quick try
                    request.timeoutMs = 10;
                }
                judge.Armed(request);
                break;
            }
            case 2:  // a raw input report
                platform->QueueInput(PATH, script.Take(hid::REPORT_DATA_SIZE));
                ++queued;
                break;
            case 3: {  // a well-formed reply frame, behind a few bytes of filler
                const std::uint8_t head = script.Byte();
                const Request* latest = judge.Latest();
                Bytes payload = {static_cast<std::uint8_t>(
                    head & 0x80 && latest != nullptr ? latest->code : head % 8)};
                const Bytes rest = script.Take(script.Byte() % 32);
                payload.insert(payload.end(), rest.begin(), rest.end());
                Bytes stream(head >> 4 & 0x7, 0x00);
                const Bytes frame = test::ReferenceFrame(payload);
                stream.insert(stream.end(), frame.begin(), frame.end());
                for (std::size_t at = 0; at < stream.size(); at += hid::REPORT_DATA_SIZE) {
                    const std::size_t end = std::min(stream.size(), at + hid::REPORT_DATA_SIZE);
                    platform->QueueInput(PATH, Bytes(stream.begin() + static_cast<long>(at),
                                                     stream.begin() + static_cast<long>(end)));
                    ++queued;
                }
                break;
            }
            case 4:  // passes of the worker, a millisecond apart
                for (unsigned n = 1 + script.Byte() % 8; n > 0; --n) {
                    pass();
                }
                break;
            case 5: {  // the clock jumps ahead, as on a busy system
                const unsigned high = script.Byte();
                clock.Advance((high << 8 | script.Byte()) % (MAX_CLOCK_JUMP_MS + 1));
                break;
            }
        }
    }
    // No more input is coming beyond what is queued: the latest request ends, with its notice,
    // within the passes that reading the queue and running out its tries take.
    for (std::size_t n = queued + DRAIN_PASSES; n > 0 && !judge.LatestEnded(); --n) {
        pass();
    }
    FUZZ_CHECK(judge.LatestEnded());
    for (int n = 0; n < 3; ++n) {
        pass();  // and nothing more is posted
    }
    return 0;
}
