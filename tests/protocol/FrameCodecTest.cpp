/*
 * Checks the protocol's checksum and framing with no device attached. A payload travels as SOH,
 * then the payload and its CRC with the low byte first, then EOT; an SOH, EOT or DLE in between is
 * preceded by a DLE. The fixture pairs an engine with an access object that reaches its encoder
 * and decoder directly: encoding reads the shared txPayload, while decoding gathers bytes in the
 * engine's receive store across calls. A completed frame holds that store until it is taken, so
 * the tests check completion first and read the store afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Crc16.h"
#include "EngineAccess.h"
#include "MemoryHidPlatform.h"
#include "ReferenceFrame.h"

namespace brenvo {
namespace {

// The length comes from strlen, so the terminating zero stays out of the CRC input.
Bytes Ascii(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

using test::BitwiseCrc;

struct CrcCase {
    const char* name;
    Bytes data;
    std::uint16_t crc;
};

// The empty input pins the start value at zero, and a lone 0x01 yields 0x1021, the polynomial
// itself.
TEST(Crc16, KnownCheckValues) {
    const CrcCase cases[] = {
        {"check_digits", Ascii("123456789"), 0x31C3},
        {"nothing", {}, 0x0000},
        {"single_soh", {0x01}, 0x1021},
        {"abc", Ascii("abc"), 0x9DD6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc16(c.data.data(), static_cast<std::uint32_t>(c.data.size())), c.crc) << c.name;
    }
}

// The fixed seed gives the same data on each run, so a failing length can be reproduced. Lengths
// run from 0 to 299.
TEST(Crc16, MatchesBitwiseCrcOnRandomData) {
    std::mt19937 random(20261215);
    for (int round = 0; round < 200; ++round) {
        Bytes data(random() % 300);
        for (auto& byte : data) {
            byte = static_cast<std::uint8_t>(random());
        }
        const auto size = static_cast<std::uint32_t>(data.size());
        ASSERT_EQ(Crc16(data.data(), size), BitwiseCrc(data)) << "length " << size;
        // A CRC must be able to carry on where an earlier one stopped: 10 bytes are cut into 3 and
        // 7. Below 3 bytes the first part is empty, and the second then starts from the CRC of
        // nothing.
        const std::uint32_t split = size / 3;
        ASSERT_EQ(Crc16Update(Crc16(data.data(), split), data.data() + split, size - split),
                  BitwiseCrc(data))
            << "continued at " << split;
    }
}

class Codec : public ::testing::Test {
protected:
    Codec() : engine(std::make_shared<hid::CMemoryHidPlatform>()), access(engine) {}

    // Only for payloads that must be accepted, since it expects success; the refusal test calls
    // access.Encode itself. The payload must fit txPayload.
    Bytes Encode(const Bytes& payload) {
        // The payload stands in txPayload, as the request builder leaves it.
        std::copy(payload.begin(), payload.end(), txPayload);
        EXPECT_TRUE(access.Encode(static_cast<std::uint16_t>(payload.size())));
        return access.Frame();
    }

    // Declared before access, which is built on this engine: members are constructed in
    // declaration order.
    CLoaderEngine engine;
    LoaderEngineTestAccess access;
};

Bytes Frame(const Bytes& payload) {
    return test::ReferenceFrame(payload);
}

TEST_F(Codec, EncodesTheFramesTheDeviceExpects) {
    // For version, the CRC 0x1021 goes out as 0x21, 0x10. Its high byte equals DLE, so it is
    // escaped just as the code 0x01 is.
    struct {
        const char* name;
        Bytes payload;
        Bytes frame;
    } cases[] = {
        {"version_escapes_code_and_crc_high", {0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {"erase", {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {"run_app", {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        {"all_control_bytes",
         {0x03, 0x01, 0x04, 0x10, 0x10, 0x01},
         Frame({0x03, 0x01, 0x04, 0x10, 0x10, 0x01})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.payload), c.frame) << c.name;
    }
}

TEST_F(Codec, RefusesPayloadsAndFramesThatWouldNotFit) {
    // With DLE everywhere, each payload byte takes two places. 499 bytes make 998, plus 2 for the
    // envelope and at least 2 for the CRC: 1002, over the limit. 496 bytes make 992 + 2 + at most
    // 4 = 998, which fits.
    std::fill(txPayload, txPayload + TX_BUFFER_SIZE, DLE);
    EXPECT_FALSE(access.Encode(MAX_TX_PAYLOAD + 1)) << "no room for the CRC";
    EXPECT_FALSE(access.Encode(499)) << "499 escaped bytes and the envelope exceed 1000";
    EXPECT_EQ(access.FrameLength(), 0) << "a refused frame writes nothing";
    EXPECT_TRUE(access.Encode(496));
    EXPECT_LE(access.FrameLength(), TX_BUFFER_SIZE);
}

struct DecodeCase {
    const char* name;
    std::vector<Bytes> reports;  // fed one DecodeBytes call each
    bool completes;
    Bytes payload;  // when it completes
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Filled(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

std::vector<DecodeCase> DecodeCases() {
    const Bytes version = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
    // Unescapes to a CRC of 0x2110 instead of 0x1021.
    Bytes swapped = {0x01, 0x10, 0x01, 0x10, 0x10, 0x21, 0x04};
    // 0x41 needs no escape, so the decoder must drop the added DLE and keep the byte; the CRC
    // covers 0x41 alone.
    Bytes escapedOrdinary = Frame({0x41});
    escapedOrdinary.insert(escapedOrdinary.begin() + 1, DLE);
    // The first report ends on the DLE, so the escape has to be remembered until the next call, or
    // 0x04 would be read as EOT.
    const Bytes splitPayload = {0x41, 0x04, 0x42};
    const Bytes splitFrame = Frame(splitPayload);
    // The same frame cut right after the DLE that escapes 0x04.
    const auto cut = std::find(splitFrame.begin(), splitFrame.end(), DLE) + 1;
    const Bytes erase = Frame({0x02});
    // With the two CRC bytes these take 252 and 253 places in the store: the last size that
    // completes and the first that does not.
    Bytes p250 = Filled(250, 0x41);
    Bytes p251 = Filled(251, 0x41);
    // In the too-short case two zero bytes match the CRC of an empty payload, 0x0000, so only the
    // length can rule it out. In the stray-bytes case SOH must discard the 0x77 before it, or that
    // byte would lead the payload.
    return {
        {"version_reply", {version}, true, {0x01}},
        {"crc_bytes_swapped", {swapped}, false, {}},
        {"too_short_even_with_matching_crc", {{0x01, 0x00, 0x00, 0x04}}, false, {}},
        {"dle_split_across_reports",
         {Bytes(splitFrame.begin(), cut), Bytes(cut, splitFrame.end())},
         true,
         splitPayload},
        {"dle_before_ordinary_byte_leaves_no_trace", {escapedOrdinary}, true, {0x41}},
        {"payload_of_250_bytes", {Frame(p250)}, true, p250},
        {"payload_of_251_bytes", {Frame(p251)}, false, {}},
        {"stray_bytes_before_soh",
         {Concat({{0x55, 0x66, 0x04, 0x77}, Frame({0x02})})},
         true,
         {0x02}},
        {"two_frames_in_one_report_first_wins",
         {Concat({Frame({0x02}), Frame({0x04, 0x34, 0x12})})},
         true,
         {0x02}},
        {"stored_bytes_without_soh_complete",
         {Bytes(erase.begin() + 1, erase.end())},
         true,
         {0x02}},
        {"bad_crc_is_dropped", {Concat({{0x01, 0x02, 0x42, 0x21, 0x04}})}, false, {}},
    };
}

TEST_F(Codec, DecodesReplyFrames) {
    for (const auto& c : DecodeCases()) {
        // A new engine for each case, since leftover bytes or a finished frame would spill into
        // the next one.
        CLoaderEngine fresh(std::make_shared<hid::CMemoryHidPlatform>());
        LoaderEngineTestAccess probe(fresh);
        for (const auto& report : c.reports) {
            probe.Decode(report);
        }
        ASSERT_EQ(probe.FrameComplete(), c.completes) << c.name;
        if (c.completes) {
            // RxIndex counts the CRC bytes too, so the payload ends two places before it.
            EXPECT_EQ(Bytes(probe.RxBuffer(), probe.RxBuffer() + probe.RxIndex() - 2), c.payload)
                << c.name;
        }
    }
}

TEST_F(Codec, VersionReplyLeavesItsStoreAsTheWindowReadsIt) {
    access.Decode({0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04});
    ASSERT_TRUE(access.FrameComplete());
    // The escapes are gone, but the CRC stays in the store behind the payload: one code byte, then
    // 0x21 and 0x10.
    EXPECT_EQ(access.RxIndex(), 3);
    EXPECT_EQ(Bytes(access.RxBuffer(), access.RxBuffer() + 3), (Bytes{0x01, 0x21, 0x10}));
}

TEST_F(Codec, CompletedFrameTakesNoMoreBytesUntilTaken) {
    access.Decode(Concat({Frame({0x02}), Frame({0x01})}));
    ASSERT_TRUE(access.FrameComplete());
    EXPECT_EQ(access.RxBuffer()[0], 0x02);
    access.TakeFrame();
    // An empty report adds nothing, so a frame completing here could only come from bytes kept
    // from the earlier report.
    access.Decode({});
    EXPECT_FALSE(access.FrameComplete()) << "the second frame of the report was discarded";
    access.Decode(Frame({0x04, 0x34, 0x12}));
    ASSERT_TRUE(access.FrameComplete()) << "the decoder collects again once the frame was taken";
    EXPECT_EQ(access.RxBuffer()[0], 0x04);
}

TEST_F(Codec, OverlongFrameEmptiesTheStoreAndCollectionGoesOn) {
    // No EOT arrives, so only the store's own limit holds back these 300 bytes.
    access.Decode(Concat({{SOH}, Filled(300, 0x41)}));
    EXPECT_FALSE(access.FrameComplete());
    EXPECT_LT(access.RxIndex(), RX_STORE_LIMIT);
    access.Decode(Frame({0x02}));
    EXPECT_TRUE(access.FrameComplete()) << "a good frame after the overlong one still completes";
}

}  // namespace
}  // namespace brenvo
