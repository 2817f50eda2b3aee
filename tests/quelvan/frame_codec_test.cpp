/*
 * Tests the frame codec in both transmission modes: building a frame and its checksum in a
 * TModbusBuffer, encoding it to line bytes and decoding those back, judging a frame valid by its
 * size and checksum, reading exception replies, and matching a reply to its request, echo
 * included. The Framed helper is the shared source of correct frames: it fills a buffer sized by
 * MaxFrameSize and lets the codec append the checksum, so expected bytes come from the codec
 * itself except where a test spells them out. Line buffers are sized by MaxRawFrameSize, and the
 * tests check that the largest frame fills one exactly.
 */
#include "quelvan/detail/frame_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "buffer_helpers.h"
#include "quelvan/errors.h"

namespace quelvan {
namespace {

using test::Bytes;
using test::Content;
using test::Fill;
using testing::StrEq;
using testing::ThrowsMessage;

// Address 1, function 3 (read holding registers), start 0, count 10, without checksum.
const Bytes ReadTen = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};

Bytes Line(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A frame of the mode: the bytes given, then their checksum.
Bytes Framed(TTransmissionMode mode, const Bytes& bytes) {
    // WriteChecksum throws if the checksum no longer fits in this buffer, and the size test below
    // relies on that.
    TModbusBuffer buffer(MaxFrameSize(mode));
    Fill(buffer, bytes);
    TFrameCodec(mode).WriteChecksum(buffer);
    return Content(buffer);
}

// From the Modbus serial line guide, not from our constants: a PDU holds at most 253 bytes,
// so a whole RTU frame is at most 256 bytes and an ASCII frame at most 513 characters.
TEST(FrameSizes, TheLargestModbusFrameFitsTheBuffersAndOneByteMoreDoesNot) {
    // With the checksum this is 256 bytes in RTU (2-byte CRC). In ASCII it is 255 bytes (1-byte
    // LRC), each sent as two hex characters, plus the colon and CR LF: 2 * 255 + 3 = 513.
    constexpr size_t AddressAndLargestPdu = 1 + 253;
    for (TTransmissionMode mode : {tmRTU, tmASCII}) {
        Bytes largest;
        ASSERT_NO_THROW(largest = Framed(mode, Bytes(AddressAndLargestPdu, 0x5A)));
        TModbusBuffer frame(MaxFrameSize(mode));
        Fill(frame, largest);
        std::vector<uint8_t> line(static_cast<size_t>(MaxRawFrameSize(mode)));
        EXPECT_EQ(TFrameCodec(mode).EncodeFrame(frame, line.data(), static_cast<int32_t>(line.size())),
                  mode == tmRTU ? 256 : 513);
        // One more PDU byte leaves no room for the checksum in the frame buffer, so Framed throws
        // with the no-room message.
        EXPECT_THAT([&] { Framed(mode, Bytes(AddressAndLargestPdu + 1, 0x5A)); },
                    ThrowsMessage<EQuelvanError>(StrEq(test::NoRoom)));
    }
}

TEST(FrameCodec, RtuFrameCarriesTheCrcLowByteFirst) {
    TFrameCodec codec(tmRTU);
    TModbusBuffer buffer(MaxFrameSize(tmRTU));
    codec.WriteAddress(0x01, buffer);
    for (uint8_t b : Bytes(ReadTen.begin() + 1, ReadTen.end())) buffer.WriteByte(b);
    // The CRC of these six bytes is sent as C5 then CD, low byte first.
    codec.WriteChecksum(buffer);
    EXPECT_EQ(Content(buffer), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));

    uint8_t line[256];
    // In RTU the line bytes are the buffer's bytes unchanged, 8 of them.
    ASSERT_EQ(codec.EncodeFrame(buffer, line, sizeof line), 8);
    EXPECT_EQ(Bytes(line, line + 8), Content(buffer));
    EXPECT_TRUE(codec.VerifyChecksum(buffer));
    EXPECT_EQ(codec.PeekAddress(buffer), 0x01);
    EXPECT_EQ(codec.PeekFunctionCode(buffer), 0x03);
}

TEST(FrameCodec, AsciiFrameIsHexWithLrcAndCrLf) {
    TFrameCodec codec(tmASCII);
    TModbusBuffer buffer(MaxFrameSize(tmASCII));
    Fill(buffer, ReadTen);
    // LRC: 01 + 03 + 00 + 00 + 00 + 0A = 0x0E, and its two's complement in a byte is 0xF2.
    codec.WriteChecksum(buffer);
    EXPECT_EQ(Content(buffer), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xF2}));

    uint8_t line[513];
    // 7 bytes become 14 hex characters, plus the colon and CR LF, giving 17.
    ASSERT_EQ(codec.EncodeFrame(buffer, line, sizeof line), 17);
    EXPECT_EQ(Bytes(line, line + 17), Line(":01030000000AF2\r\n"));

    TModbusBuffer decoded(MaxFrameSize(tmASCII));
    codec.DecodeFrame(line, decoded, 17);
    EXPECT_EQ(Content(decoded), Content(buffer));
    // Decoding leaves the position at the start, so the frame can be read from its address.
    EXPECT_EQ(decoded.Position(), 0);
    EXPECT_TRUE(codec.IsFrameValid(decoded));
}

TEST(FrameCodec, EmptyBufferEncodesToNothingAndNothingDecodesToEmpty) {
    for (TTransmissionMode mode : {tmRTU, tmASCII}) {
        TFrameCodec codec(mode);
        TModbusBuffer buffer(MaxFrameSize(mode));
        uint8_t line[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // With capacity 0 an empty buffer encodes to length 0 and writes nothing, as the untouched
        // 0xEE shows.
        EXPECT_EQ(codec.EncodeFrame(buffer, line, 0), 0);
        EXPECT_EQ(line[0], 0xEE);
        Fill(buffer, ReadTen);
        // A zero or negative length, even with a null pointer, empties the target instead of
        // leaving the old ReadTen content in it.
        codec.DecodeFrame(line, buffer, 0);
        EXPECT_EQ(buffer.Size(), 0);
        Fill(buffer, ReadTen);
        codec.DecodeFrame(nullptr, buffer, -5);
        EXPECT_EQ(buffer.Size(), 0);
    }
}

// Every frame size from 1 to the largest, with arbitrary content, survives the line both ways,
// and the largest frame exactly fills the line buffer.
TEST(FrameCodec, EveryFrameSizeRoundTripsThroughTheLine) {
    // A fixed seed makes the random content the same on every run.
    std::mt19937 random(7);
    for (TTransmissionMode mode : {tmRTU, tmASCII}) {
        TFrameCodec codec(mode);
        TModbusBuffer frame(MaxFrameSize(mode));
        TModbusBuffer decoded(MaxFrameSize(mode));
        std::vector<uint8_t> line(static_cast<size_t>(MaxRawFrameSize(mode)));
        for (int32_t n = 1; n <= MaxFrameSize(mode); ++n) {
            Bytes bytes(static_cast<size_t>(n));
            for (auto& b : bytes) b = static_cast<uint8_t>(random());
            Fill(frame, bytes);
            const int32_t length = codec.EncodeFrame(frame, line.data(), static_cast<int32_t>(line.size()));
            // RTU line length equals the frame size. ASCII is 2n + 3, for example n = 7 gives 17.
            ASSERT_EQ(length, mode == tmRTU ? n : 2 * n + 3);
            codec.DecodeFrame(line.data(), decoded, length);
            ASSERT_EQ(Content(decoded), bytes) << "mode " << int(mode) << " size " << n;
        }
        // After the loop the frame holds MaxFrameSize bytes, so encoding it must use the whole
        // line buffer.
        EXPECT_EQ(codec.EncodeFrame(frame, line.data(), static_cast<int32_t>(line.size())),
                  MaxRawFrameSize(mode));
    }
}

TEST(FrameCodec, FramesLargerThanTheirBuffersAreRefused) {
    for (TTransmissionMode mode : {tmRTU, tmASCII}) {
        TFrameCodec codec(mode);
        TModbusBuffer frame(MaxFrameSize(mode));
        Fill(frame, Bytes(static_cast<size_t>(MaxFrameSize(mode)), 0x5A));
        std::vector<uint8_t> line(static_cast<size_t>(MaxRawFrameSize(mode)) + 2);
        const int32_t fits = MaxRawFrameSize(mode);
        // A line buffer one byte short of the largest encoded frame is refused with a throw, not
        // cut.
        EXPECT_THAT([&] { codec.EncodeFrame(frame, line.data(), fits - 1); },
                    ThrowsMessage<EQuelvanError>(StrEq("Failed to encode frame")));

        // A line frame one byte (RTU) or one character pair (ASCII) too long for the buffer.
        const int32_t length = codec.EncodeFrame(frame, line.data(), fits);
        // RTU gets one extra byte after the frame. In ASCII the CR LF is overwritten with the pair
        // "5A" and CR LF moved after it, so the line decodes to one byte more than the buffer
        // holds.
        if (mode == tmRTU) {
            line[static_cast<size_t>(length)] = 0x5A;
        } else {
            line[static_cast<size_t>(length) - 2] = '5';
            line[static_cast<size_t>(length) - 1] = 'A';
            line[static_cast<size_t>(length)] = '\r';
            line[static_cast<size_t>(length) + 1] = '\n';
        }
        TModbusBuffer target(MaxFrameSize(mode));
        Fill(target, ReadTen);
        EXPECT_THAT([&] { codec.DecodeFrame(line.data(), target, length + (mode == tmRTU ? 1 : 2)); },
                    ThrowsMessage<EQuelvanError>(StrEq("Failed to decode frame")));
        // A failed decode leaves the target empty, not holding ReadTen or a part of the line.
        EXPECT_EQ(target.Size(), 0);
    }
}

struct MalformedAscii {
    const char* line;
    const char* message;
};

class AsciiDecodePreconditions : public testing::TestWithParam<MalformedAscii> {};

// Each check is made in turn, so a line with several faults reports the first.
TEST_P(AsciiDecodePreconditions, RaiseAnAssertionFailureAndLeaveTheBufferEmpty) {
    const Bytes line = Line(GetParam().line);
    TFrameCodec codec(tmASCII);
    TModbusBuffer buffer(MaxFrameSize(tmASCII));
    Fill(buffer, ReadTen);
    EXPECT_THAT([&] { codec.DecodeFrame(line.data(), buffer, static_cast<int32_t>(line.size())); },
                ThrowsMessage<platform::EAssertionFailed>(StrEq(GetParam().message)));
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Position(), 0);
}

// The size checks come before the character checks. That is why "x0\r\nyz" (6, even) reports the
// size although its colon is missing, and "?01\r\r" reports the colon before its CR LF faults.
// Sizes 1 and 3 are too small, while 5 passes. ":0102\n\r" fails because the character before the
// last is not CR.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiDecodePreconditions,
    testing::Values(MalformedAscii{":\r\n", "DecodeFrame: The size is too small."},
                    MalformedAscii{"x", "DecodeFrame: The size is too small."},
                    MalformedAscii{":0\r\n", "DecodeFrame: The size is not an odd number."},
                    MalformedAscii{"x0\r\nyz", "DecodeFrame: The size is not an odd number."},
                    MalformedAscii{"01\r\n\n", "DecodeFrame: Leading colon is missing."},
                    MalformedAscii{"?01\r\r", "DecodeFrame: Leading colon is missing."},
                    MalformedAscii{":01\n\n", "DecodeFrame: Trailing CR is missing."},
                    MalformedAscii{":0102\n\r", "DecodeFrame: Trailing CR is missing."},
                    MalformedAscii{":01\r\r", "DecodeFrame: Trailing LF is missing."}));

// Lower-case or non-hex characters are line corruption: the frame decodes to nothing. Decoding
// ":010GEF" digit by digit as code - 0x30 would give 01 10 EF, whose LRC holds, so the check
// cannot rely on the checksum.
TEST(FrameCodec, AsciiCharactersOutsideUpperCaseHexDropTheFrame) {
    // The four lines have a non-hex 'G', a lower-case 'f', a space, and bytes 0xFF. None throws:
    // each decodes to an empty buffer that is not a valid frame.
    TFrameCodec server(tmASCII, cmServer);
    for (const char* text : {":010GEF\r\n", ":01030000000Af2\r\n", ":01 F\r\n", ":0103\xff\xff\r\n"}) {
        const Bytes line = Line(text);
        TModbusBuffer buffer(MaxFrameSize(tmASCII));
        Fill(buffer, ReadTen);
        server.DecodeFrame(line.data(), buffer, static_cast<int32_t>(line.size()));
        EXPECT_EQ(buffer.Size(), 0) << text;
        EXPECT_FALSE(server.IsFrameValid(buffer)) << text;
    }
}

struct SizeCase {
    TTransmissionMode mode;
    TConnectionMode role;
    int32_t size;
    bool valid;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << (c.mode == tmRTU ? "RTU " : "ASCII ") << (c.role == cmServer ? "server " : "client ")
        << c.size;
}

class MinimumFrameSize : public testing::TestWithParam<SizeCase> {};

// Frames with a correct checksum, so the size alone decides; a frame shorter than its checksum
// is refused without raising.
TEST_P(MinimumFrameSize, DecidesValidity) {
    const SizeCase& c = GetParam();
    TFrameCodec codec(c.mode, c.role);
    // RTU carries a 2-byte CRC, ASCII a 1-byte LRC.
    const int32_t checksumSize = c.mode == tmRTU ? 2 : 1;
    TModbusBuffer buffer(MaxFrameSize(c.mode));
    // Sizes below the checksum size cannot hold a checksum, so their bytes are written raw.
    if (c.size >= checksumSize) {
        Fill(buffer, Framed(c.mode, Bytes(static_cast<size_t>(c.size - checksumSize), 0x01)));
    } else {
        Fill(buffer, Bytes(static_cast<size_t>(c.size), 0x01));
    }
    ASSERT_EQ(buffer.Size(), c.size);
    EXPECT_EQ(codec.IsFrameValid(buffer), c.valid);
}

// The smallest valid frame is 4 bytes for an RTU server and 5 for an RTU client. In ASCII it is 3
// and 4. A client needs one byte more than a server in both modes, and 0 and 1 bytes are refused
// without raising.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimumFrameSize,
    testing::Values(SizeCase{tmRTU, cmServer, 4, true}, SizeCase{tmRTU, cmServer, 3, false},
                    SizeCase{tmRTU, cmClient, 5, true}, SizeCase{tmRTU, cmClient, 4, false},
                    SizeCase{tmRTU, cmClient, 1, false}, SizeCase{tmRTU, cmServer, 0, false},
                    SizeCase{tmASCII, cmServer, 3, true}, SizeCase{tmASCII, cmServer, 2, false},
                    SizeCase{tmASCII, cmClient, 4, true}, SizeCase{tmASCII, cmClient, 3, false},
                    SizeCase{tmASCII, cmClient, 0, false}));

TEST(FrameCodec, ACorruptedByteFailsTheChecksum) {
    for (TTransmissionMode mode : {tmRTU, tmASCII}) {
        TFrameCodec codec(mode, cmClient);
        const Bytes frame = Framed(mode, ReadTen);
        TModbusBuffer buffer(MaxFrameSize(mode));
        for (size_t i = 0; i < frame.size(); ++i) {
            Bytes bad = frame;
            // Flipping bit 0x10 of any single byte, checksum bytes included, must break the
            // checksum.
            bad[i] ^= 0x10;
            Fill(buffer, bad);
            EXPECT_FALSE(codec.IsFrameValid(buffer)) << "byte " << i;
        }
    }
}

struct ExceptionCase {
    const char* name;
    TTransmissionMode mode;
    Bytes reply;  // RTU with its CRC; ASCII without its LRC (added)
    bool isException;
    uint8_t exceptionCode;
    // The two codes differ in these cases: 2, 4 and 8 come through in both, while 0x0B and 0xFF
    // give a code of 0 with the raw byte kept.
    uint8_t rawExceptionCode;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

class ExceptionReplies : public testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionReplies, AreRecognisedAndTheirCodeRead) {
    const ExceptionCase& c = GetParam();
    TFrameCodec codec(c.mode, cmClient);
    TModbusBuffer request(MaxFrameSize(c.mode));
    TModbusBuffer reply(MaxFrameSize(c.mode));
    Fill(request, Framed(c.mode, ReadTen));
    // RTU replies are taken as given, CRC included (the first case spells it out as C0 F1). ASCII
    // replies get their LRC from Framed.
    Fill(reply, c.mode == tmRTU ? c.reply : Framed(c.mode, c.reply));
    ASSERT_TRUE(codec.IsFrameValid(reply));
    EXPECT_EQ(codec.IsExceptionReply(reply), c.isException);
    if (!c.isException) return;
    // Function 0x83 is accepted as the reply to a request with function 0x03.
    EXPECT_TRUE(codec.ReplyMatchesRequest(request, reply));
    uint8_t code = 0xEE;
    uint8_t raw = 0xEE;
    codec.ReadExceptionCode(reply, code, raw);
    EXPECT_EQ(code, c.exceptionCode);
    EXPECT_EQ(raw, c.rawExceptionCode);
}

// Only a frame of exception size with the high bit set on a nonzero function counts. 0x80, a
// longer 0x83 frame, and a normal reply of the same size do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionReplies,
    testing::Values(
        ExceptionCase{"RtuCode2", tmRTU, {0x01, 0x83, 0x02, 0xC0, 0xF1}, true, 2, 2},
        ExceptionCase{"RtuCode8", tmRTU, Framed(tmRTU, {0x01, 0x83, 0x08}), true, 8, 8},
        ExceptionCase{"RtuCode0x0B", tmRTU, Framed(tmRTU, {0x01, 0x83, 0x0B}), true, 0, 0x0B},
        ExceptionCase{"AsciiCode4", tmASCII, {0x01, 0x83, 0x04}, true, 4, 4},
        ExceptionCase{"AsciiCode0xFF", tmASCII, {0x01, 0x83, 0xFF}, true, 0, 0xFF},
        ExceptionCase{"RtuFunction0x80IsNotException", tmRTU, Framed(tmRTU, {0x01, 0x80, 0x02}),
                      false, 0, 0},
        ExceptionCase{"RtuLongerThanExceptionReply", tmRTU,
                      Framed(tmRTU, {0x01, 0x83, 0x02, 0x00}), false, 0, 0},
        ExceptionCase{"RtuNormalReply", tmRTU, Framed(tmRTU, {0x01, 0x03, 0x02, 0x00, 0x0A}),
                      false, 0, 0},
        ExceptionCase{"AsciiNormalReplyOfExceptionSize", tmASCII, {0x01, 0x03, 0x00}, false, 0,
                      0}),
    [](const testing::TestParamInfo<ExceptionCase>& p) { return std::string(p.param.name); });

TEST(FrameCodec, ShortBuffersAreNeverExceptionReplies) {
    TFrameCodec codec(tmRTU, cmClient);
    TModbusBuffer reply(MaxFrameSize(tmRTU));
    // An empty buffer and a one-byte buffer are both rejected without reading past their end.
    EXPECT_FALSE(codec.IsExceptionReply(reply));
    reply.WriteByte(0x01);
    EXPECT_FALSE(codec.IsExceptionReply(reply));
}

TEST(FrameCodec, ReplyMatchesRequestByAddressAndCommand) {
    struct Case {
        uint8_t address;
        uint8_t command;
        bool matches;
    } cases[] = {{0x01, 0x03, true}, {0x01, 0x83, true}, {0x02, 0x03, false},
                 {0x01, 0x04, false}, {0x01, 0x84, false}, {0x81, 0x03, false}};
    TFrameCodec codec(tmRTU, cmClient);
    TModbusBuffer request(MaxFrameSize(tmRTU));
    TModbusBuffer reply(MaxFrameSize(tmRTU));
    Fill(request, Framed(tmRTU, ReadTen));
    for (const Case& c : cases) {
        Fill(reply, Framed(tmRTU, {c.address, c.command, 0x02, 0x00, 0x00}));
        EXPECT_EQ(codec.ReplyMatchesRequest(request, reply), c.matches)
            << int(c.address) << "/" << int(c.command);
    }
}

TEST(FrameCodec, EchoOfTheRequestIsDetectedAndCanBeCutOff) {
    TFrameCodec codec(tmRTU, cmClient);
    const Bytes request = Framed(tmRTU, ReadTen);
    const Bytes answer = Framed(tmRTU, {0x01, 0x03, 0x02, 0x12, 0x34});
    TModbusBuffer requestBuffer(MaxFrameSize(tmRTU));
    TModbusBuffer reply(MaxFrameSize(tmRTU));
    Fill(requestBuffer, request);

    Fill(reply, request);
    EXPECT_TRUE(codec.IsEchoOfRequest(requestBuffer, reply));
    // An echo must match the whole request: one byte short, or one byte changed at index 3, is not
    // an echo.
    Fill(reply, Bytes(request.begin(), request.end() - 1));
    EXPECT_FALSE(codec.IsEchoOfRequest(requestBuffer, reply));
    Bytes altered = request;
    altered[3] ^= 1;
    Fill(reply, altered);
    EXPECT_FALSE(codec.IsEchoOfRequest(requestBuffer, reply));
    Fill(reply, answer);
    EXPECT_FALSE(codec.IsEchoOfRequest(requestBuffer, reply));

    // Echo and reply received as one block: drop the echo, judge the reply alone.
    Bytes both = request;
    both.insert(both.end(), answer.begin(), answer.end());
    Fill(reply, both);
    // A reply that starts with the whole request counts as an echo even when more bytes follow it.
    ASSERT_TRUE(codec.IsEchoOfRequest(requestBuffer, reply));
    // Moving the position past the echo and compacting shifts the remaining answer to the start,
    // so it is checked as a frame of its own.
    reply.SetPosition(requestBuffer.Size());
    reply.Compact();
    EXPECT_EQ(Content(reply), answer);
    EXPECT_TRUE(codec.IsFrameValid(reply));
    EXPECT_TRUE(codec.ReplyMatchesRequest(requestBuffer, reply));
}

}  // namespace
}  // namespace quelvan
