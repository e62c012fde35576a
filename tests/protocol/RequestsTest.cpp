/*
 * Drives the engine's request building without starting its worker, and reads back the frames it
 * arms. Commands go in through SendCommand; the resulting frame is unescaped and checked against
 * its CRC, so the tests compare plain payloads. Programming takes several steps: SendCommand
 * builds the first chunk, and each ContinueProgram builds the next from where the last one ended,
 * until it reports the end of the image or a fault. A program or verify request is accepted only
 * once a valid image is loaded.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Crc16.h"
#include "EngineAccess.h"
#include "ImageBytes.h"
#include "MemoryHidPlatform.h"

namespace brenvo {
namespace {

using test::Bytes;
using test::ImageLayout;
using test::TempFile;

// Undoes the framing of a request, checking the envelope and the CRC on the way.
Bytes Unframe(const Bytes& frame) {
    // The shortest frame is SOH, one payload byte, two CRC bytes and EOT.
    EXPECT_GE(frame.size(), 5u);
    EXPECT_EQ(frame.front(), SOH);
    EXPECT_EQ(frame.back(), EOT);
    Bytes body;
    // Stops short of the closing EOT. After a DLE the next byte is taken as it is, so 0x01 0x10
    // 0x01 0x21 0x10 0x10 0x04 leaves 0x01 0x21 0x10.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        std::uint8_t b = frame[i];
        if (b == DLE) {
            b = frame[++i];
        } else {
            EXPECT_FALSE(b == SOH || b == EOT) << "unescaped control byte at " << i;
        }
        body.push_back(b);
    }
    // The CRC stands last, low byte first: 0x21, 0x10 reads as 0x1021. It is cut off before the
    // check because it covers the payload alone.
    const auto crc = static_cast<std::uint16_t>(body[body.size() - 2] | body.back() << 8);
    body.resize(body.size() - 2);
    EXPECT_EQ(Crc16(body.data(), static_cast<std::uint32_t>(body.size())), crc);
    return body;
}

class Requests : public ::testing::Test {
protected:
    Requests() : engine(std::make_shared<hid::CMemoryHidPlatform>()), access(engine) {}

    // The records are opaque to the engine: the image goes in unchecked.
    void Load(const ImageLayout& layout) { LoadBytes(test::ImageFileBytes(layout)); }
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper,
    // not the test that called it.
    void LoadBytes(const Bytes& bytes) {
        test::CTestChooser chooser = test::CTestChooser::Loaded(test::UncheckedLoad(bytes));
        ASSERT_TRUE(engine.LoadImage(chooser));
    }

    // Sends CMD_PROGRAM as the window does, then continues as the worker does, and collects the
    // payload of every chunk until the image is done.
    std::vector<Bytes> ProgramChunks(RequestResult& end) {
        std::vector<Bytes> chunks;
        // A refused start also reports END_OF_IMAGE, but with no chunks, so a test has to look at
        // the chunks as well as at end.
        if (!engine.SendCommand(CMD_PROGRAM, 3, 500)) {
            end = RequestResult::END_OF_IMAGE;
            return chunks;
        }
        for (;;) {
            chunks.push_back(Unframe(access.Frame()));
            EXPECT_LE(access.FrameLength(), TX_BUFFER_SIZE);
            // The frame has to be read before this point, because ContinueProgram puts the next
            // chunk in its place.
            access.Disarm();
            end = access.ContinueProgram();
            if (end != RequestResult::ARMED) {
                return chunks;
            }
        }
    }

    CLoaderEngine engine;
    LoaderEngineTestAccess access;
    // Keeps the temporary file in being while the engine loads from its path; the next case's file
    // replaces it.
    std::unique_ptr<TempFile> file;
};

TEST_F(Requests, CommandsWithoutDataAndTheirTries) {
    // The guard of CMD_ENTER_BOOT follows its code as four bytes, lowest first.
    struct {
        std::uint8_t code;
        std::uint16_t tries, timeout;
        Bytes payload;
        // What the engine arms, which can differ from what was asked: CMD_RUN_APP asks for 3 tries
        // of 5000 and gets 1 of 10.
        std::uint16_t armedTries, armedTimeout;
    } cases[] = {
        {CMD_VERSION, 50, 200, {0x01}, 50, 200},
        {CMD_ERASE, 3, 5000, {0x02}, 3, 5000},
        {CMD_RUN_APP, 3, 5000, {0x05}, 1, 10},  // the device leaves at once: one quick try
        {CMD_ENTER_BOOT,
         1,
         500,
         {0x06, static_cast<std::uint8_t>(ENTER_BOOT_GUARD),
          static_cast<std::uint8_t>(ENTER_BOOT_GUARD >> 8),
          static_cast<std::uint8_t>(ENTER_BOOT_GUARD >> 16),
          static_cast<std::uint8_t>(ENTER_BOOT_GUARD >> 24)},
         1,
         500},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(engine.SendCommand(c.code, c.tries, c.timeout)) << int(c.code);
        EXPECT_EQ(Unframe(access.Frame()), c.payload) << int(c.code);
        EXPECT_EQ(access.TriesLeft(), c.armedTries) << int(c.code);
        EXPECT_EQ(access.TriesTotal(), c.armedTries) << int(c.code);
        EXPECT_EQ(access.TimeoutMs(), c.armedTimeout) << int(c.code);
        // Leaves nothing armed for the next case.
        access.Disarm();
    }
}

TEST_F(Requests, CodesOutsideTheCommandSetAreRefused) {
    // Gives the engine a frame and a try count to begin with, so the refusals can be seen to clear
    // the frame yet leave the count at 3, not the 9 they ask for.
    ASSERT_TRUE(engine.SendCommand(CMD_ERASE, 3, 5000));
    access.Disarm();
    // 0 and 7 lie just outside the codes 1 to 6, and 255 is the highest a byte can hold.
    for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{255}}) {
        EXPECT_FALSE(engine.SendCommand(code, 9, 9)) << int(code);
        EXPECT_EQ(access.FrameLength(), 0);
        EXPECT_EQ(access.LastCommand(), code);
        EXPECT_EQ(access.TriesTotal(), 3) << "tries keep their earlier value";
        EXPECT_EQ(access.TriesLeft(), 0) << "nothing is armed";
    }
}

TEST_F(Requests, VerifyCarriesTheHeaderValues) {
    Load({.recordCount = 9,
          .verifyAddress = 0x1000,
          .verifyLength = 0x200,
          .imageCrc = 0x1234,
          .records = {{0xAA}, {0xBB}}});
    ASSERT_TRUE(engine.SendCommand(CMD_VERIFY, 3, 5000));
    // Eleven bytes: the code, the address and the length in four bytes each, and the CRC in two.
    // Low bytes go first, so 0x1000 is sent as 0x00 0x10 0x00 0x00.
    EXPECT_EQ(Unframe(access.Frame()),
              (Bytes{0x04, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x34, 0x12}));
    EXPECT_EQ(engine.GetExpectedCrc(), 0x1234);
    std::uint32_t address = 0, length = 0;
    std::uint16_t crc = 0;
    engine.GetVerifyParams(address, length, crc);
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(length, 0x200u);
    EXPECT_EQ(crc, 0x1234);
    EXPECT_EQ(engine.GetImageRecordCount(), 2u) << "the records in the file, not the header's 9";
}

TEST_F(Requests, ProgramAndVerifyNeedAValidImage) {
    const Bytes whole = test::ImageFileBytes({.records = {{0xAA}, {0xBB, 0xCC}}});
    // Each altered copy breaks one thing in a file that is otherwise whole, so a refusal can be
    // traced to that one thing.
    Bytes wrongMagic = whole;
    wrongMagic[3] = '!';
    Bytes emptyVerifyRegion = whole;
    emptyVerifyRegion[12] = emptyVerifyRegion[13] = 0;
    // The case without an image has to come first, as the cases share one engine. The cut record
    // still announces two bytes but has only one, and 31 bytes are one short of the 32-byte
    // header.
    struct {
        const char* name;
        std::optional<Bytes> file;  // none: no image loaded
    } cases[] = {
        {"no_image_loaded", std::nullopt},
        {"wrong_magic", wrongMagic},
        {"record_cut_short", Bytes(whole.begin(), whole.end() - 1)},
        {"magic_alone", Bytes{'C', 'K', 'Z', ' '}},
        {"header_cut_short", Bytes(whole.begin(), whole.begin() + 31)},
        {"empty_verify_region", emptyVerifyRegion},
    };
    for (const auto& c : cases) {
        if (c.file) {
            file = std::make_unique<TempFile>(*c.file);
            CFixedChooser chooser(file->Path());
            EXPECT_FALSE(engine.LoadImage(chooser)) << c.name;
        }
        EXPECT_FALSE(engine.HasValidImage()) << c.name;
        EXPECT_FALSE(engine.SendCommand(CMD_PROGRAM, 3, 5000)) << c.name;
        // The code is recorded even though the request is refused, as it is for unknown codes.
        EXPECT_EQ(access.LastCommand(), CMD_PROGRAM) << c.name;
        EXPECT_FALSE(engine.SendCommand(CMD_VERIFY, 3, 5000)) << c.name;
        EXPECT_EQ(access.FrameLength(), 0) << c.name;
        EXPECT_EQ(access.TriesLeft(), 0) << c.name << ": nothing armed";
    }
}

TEST_F(Requests, ProgramPacksRecordsWithoutTheirLengthBytes) {
    Load({.recordCount = 2, .records = {{0xAA, 0xBB, 0xCC}, {0x01, 0x02}}});
    RequestResult end{};
    const auto chunks = ProgramChunks(end);
    ASSERT_EQ(chunks.size(), 1u);
    // The file puts the lengths 3 and 2 before these records. They are not sent, so the record
    // bytes follow one another directly behind the code 0x03.
    EXPECT_EQ(chunks[0], (Bytes{0x03, 0xAA, 0xBB, 0xCC, 0x01, 0x02}));
    EXPECT_EQ(end, RequestResult::END_OF_IMAGE);
}

TEST_F(Requests, ImageIsSentInChunksOfElevenRecords) {
    ImageLayout layout{.recordCount = 23};
    for (int i = 0; i < 23; ++i) {
        layout.records.push_back({static_cast<std::uint8_t>(i + 0x20), 0x55});
    }
    Load(layout);
    RequestResult end{};
    const auto chunks = ProgramChunks(end);
    // 23 records split into 11, 11 and 1. A full chunk is the code and 22 data bytes; the last one
    // carries record 22, which begins with 0x20 + 22 = 0x36.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 1 + 11 * 2u);
    EXPECT_EQ(chunks[1].size(), 1 + 11 * 2u);
    EXPECT_EQ(chunks[2], (Bytes{0x03, 0x20 + 22, 0x55}));
    EXPECT_EQ(end, RequestResult::END_OF_IMAGE);
    EXPECT_EQ(engine.SendCommand(CMD_PROGRAM, 3, 5000), true) << "the window's request starts over";
    // The first run had reached the end of the image, so this matches chunk 0 only if the new
    // request went back to the first record.
    EXPECT_EQ(Unframe(access.Frame()), chunks[0]);
}

TEST_F(Requests, LargeRecordsOfControlBytesStayInsideTheBuffersAndArriveOnceInOrder) {
    ImageLayout layout;
    const std::uint8_t fills[] = {SOH, EOT, DLE, 0x41};
    // Lengths run from 249 to 255. Records 0 and 1 alone escape to 509 and 508 bytes, together
    // over 1000, so a record that does not fit must wait whole for the next chunk.
    for (int i = 0; i < 40; ++i) {
        // Mostly control bytes, so nearly every byte is escaped; the first byte numbers the record.
        Bytes record(255 - (i % 7), fills[i % 4]);
        record[0] = static_cast<std::uint8_t>(i);
        layout.records.push_back(record);
    }
    layout.recordCount = static_cast<std::uint32_t>(layout.records.size());
    Load(layout);
    RequestResult end{};
    const auto chunks = ProgramChunks(end);
    EXPECT_EQ(end, RequestResult::END_OF_IMAGE);
    Bytes sent;
    for (const auto& chunk : chunks) {
        EXPECT_LE(chunk.size(), MAX_TX_PAYLOAD);
        // Leaves out the command code that leads each chunk, so that only record bytes are joined.
        sent.insert(sent.end(), chunk.begin() + 1, chunk.end());
    }
    Bytes expected;
    for (const auto& record : layout.records) {
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(sent, expected) << "every record once, whole, in file order";
    EXPECT_GT(chunks.size(), layout.records.size() / CHUNK_RECORDS)
        << "the frame limit cut the chunks";
}

TEST_F(Requests, EmptyRecordEndsProgrammingOnlyWhenItOpensAChunk) {
    ImageLayout layout{.recordCount = 14};
    for (int i = 0; i < 14; ++i) {
        // Record 3 falls inside the first chunk, while record 11 is the first after its eleven
        // slots. That chunk thus carries the code and ten bytes, and records 12 and 13 are not
        // sent.
        layout.records.push_back(i == 3 || i == 11 ? Bytes{}
                                                   : Bytes{static_cast<std::uint8_t>(0x30 + i)});
    }
    Load(layout);
    RequestResult end{};
    const auto chunks = ProgramChunks(end);
    ASSERT_EQ(chunks.size(), 1u) << "the empty record that opens the second chunk ends the image";
    EXPECT_EQ(chunks[0].size(), 1 + 10u) << "inside a chunk it takes a slot and adds nothing";
    EXPECT_EQ(end, RequestResult::END_OF_IMAGE);
}

TEST_F(Requests, RecordCutShortWhileProgrammingIsAFaultNotTheEnd) {
    ImageLayout layout{.recordCount = 40};
    for (int i = 0; i < 40; ++i) {
        layout.records.push_back(Bytes(200, static_cast<std::uint8_t>(0x40 + i)));
    }
    // An image that ends in the middle of record 30 (only an unchecked one can).
    Bytes bytes = test::ImageFileBytes(layout);
    // The 32-byte header, 30 whole records of 1 + 200 bytes, then the length byte of record 30 and
    // 49 of its 200 data bytes.
    bytes.resize(32 + 30 * 201 + 50);
    LoadBytes(bytes);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    RequestResult result{};
    // Goes on for as long as chunks can be built, so the result that ends the loop is the one the
    // cut record brings about.
    do {
        access.Disarm();
        result = access.ContinueProgram();
    } while (result == RequestResult::ARMED);
    EXPECT_EQ(result, RequestResult::IMAGE_FAULT) << "a cut-short image never reads as complete";
    EXPECT_EQ(access.TriesLeft(), 0) << "nothing more goes out";
}

TEST_F(Requests, ProgressCountsRecordsPutIntoFrames) {
    ImageLayout layout{.recordCount = 120};
    for (int i = 0; i < 120; ++i) {
        layout.records.push_back({0x10, 0x20});
    }
    Load(layout);
    ASSERT_TRUE(engine.SendCommand(CMD_PROGRAM, 3, 500));
    access.Disarm();
    ASSERT_EQ(access.ContinueProgram(), RequestResult::ARMED);
    // Both start at -1, which neither expected value equals, so GetProgress must have set them.
    int position = -1;
    int range = -1;
    engine.GetProgress(position, range);
    // Two chunks of eleven records. The second is armed but not yet answered, and its records
    // already count.
    EXPECT_EQ(position, 22);
    EXPECT_EQ(range, 120);
}

}  // namespace
}  // namespace brenvo
