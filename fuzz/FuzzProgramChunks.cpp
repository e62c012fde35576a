// An arbitrary record stream behind a header, handed to the engine as loaded and programmed chunk
// by chunk: every frame fits its buffer, and when the stream is whole the chunks carry the
// records' bytes exactly once, in order: all of them, or, where an empty record opens a chunk
// (which ends programming), the whole records before it.
#include <algorithm>
#include <cstdlib>

#include "EngineAccess.h"
#include "ImageBytes.h"
#include "MemoryHidPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvo;
    std::vector<std::uint8_t> file = {'C', 'K', 'Z', ' '};
    file.resize(32, 0);
    file[12] = 1;  // a verify region that is not empty: without one no image is valid
    file.insert(file.end(), data, data + size);

    // What the records hold, where each record ends in those bytes, and whether the stream is
    // whole and free of empty records.
    std::vector<std::uint8_t> expected;
    std::vector<std::size_t> recordEnds = {0};
    bool whole = true;
    bool hasEmpty = false;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = data[at];
        if (at + 1 + length > size) {
            whole = false;
            break;
        }
        hasEmpty |= length == 0;
        expected.insert(expected.end(), data + at + 1, data + at + 1 + length);
        recordEnds.push_back(expected.size());
        at += 1 + length;
    }

    CLoaderEngine engine(std::make_shared<hid::CMemoryHidPlatform>());
    LoaderEngineTestAccess access(engine);
    // The records are opaque to the engine: the stream goes in as loaded, unchecked (the
    // loader's check would refuse nearly every one).
    CLoadedChooser chooser(test::UncheckedLoad(file));
    if (!engine.LoadImage(chooser)) {
        std::abort();
    }
    std::vector<std::uint8_t> sent;
    bool armed = engine.SendCommand(CMD_PROGRAM, 3, 500);
    while (armed) {
        const std::vector<std::uint8_t> frame = access.Frame();
        if (frame.size() > TX_BUFFER_SIZE || frame.front() != SOH || frame.back() != EOT) {
            std::abort();
        }
        std::vector<std::uint8_t> body;
        for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
            body.push_back(frame[i] == DLE ? frame[++i] : frame[i]);
        }
        if (body.size() < 3 || body.size() - 2 > MAX_TX_PAYLOAD || body[0] != CMD_PROGRAM) {
            std::abort();
        }
        sent.insert(sent.end(), body.begin() + 1, body.end() - 2);
        access.Disarm();
        armed = access.ContinueProgram() == RequestResult::ARMED;
    }
    if (whole) {
        // An empty record may end programming early, but only at a record's end, and what went out
        // is then exactly the records before it.
        const bool endsOnRecord =
            std::find(recordEnds.begin(), recordEnds.end(), sent.size()) != recordEnds.end();
        const bool prefix = sent.size() <= expected.size() &&
                            std::equal(sent.begin(), sent.end(), expected.begin());
        if (!endsOnRecord || !prefix || (!hasEmpty && sent.size() != expected.size())) {
            std::abort();
        }
    }
    return 0;
}
