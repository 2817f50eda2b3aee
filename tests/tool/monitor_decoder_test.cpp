// Reading a PDU heard on the line as a request and as a reply of its command, and telling
// whether a reply answers a request.

#include <gtest/gtest.h>

#include "monitor_decoder.h"
#include "monitor_text.h"
#include "support/frames.h"
#include "support/hex_frames.h"

namespace quelvan::cli {
namespace {

using test::Bytes;
using test::FromHex;

// Gives "-" when DecodeRequest yields nothing. A decoded PDU without fields gives "", so the two
// stay apart in the table, as "07" shows.
std::string AsRequest(const Bytes& Pdu) {
    const auto f = DecodeRequest(Pdu);
    return f ? FieldsText(*f) : "-";
}

// An empty Request means the reply is read without knowing what was asked; the bit-read test shows
// what a request changes.
std::string AsReply(const Bytes& Pdu, const Bytes& Request = {}) {
    const auto f = DecodeReply(Pdu, Request);
    return f ? FieldsText(*f) : "-";
}

// Each PDU is read as both request and reply. In "03 04 00 07 04 D2" the byte count 4 is followed
// by 0x0007 = 7 and 0x04D2 = 1234. Coil bits print lowest bit first: 0xCD gives 1 0 1 1 0 0 1 1.
// Write-coil value 0xFF00 prints as "on", any other value in hex. A byte count that disagrees with
// count (03 for two registers), or runs past the data, leaves neither shape. Sub-function 0x000B
// replies as a counter: 0x002A gives "result 42".
TEST(MonitorDecoder, EveryCommandBothWays) {
    struct Case {
        const char* Pdu;
        const char* Request;  // "-": not shaped as one
        const char* Reply;
    } cases[] = {
        {"03 00 00 00 0A", "start 0, count 10", "-"},
        {"03 04 00 07 04 D2", "-", "values 7 1234"},
        {"04 02 FF FF", "-", "values 65535"},
        // A read-coils reply of three bytes is also shaped as a request; the pairing decides.
        {"01 03 CD 6B 05", "start 973, count 27397", "values 1 0 1 1 0 0 1 1 1 1 0 1 0 1 1 0 1 0 1 0 0 0 0 0"},
        {"02 00 C4 00 16", "start 196, count 22", "-"},
        {"05 00 AC FF 00", "coil 172, value on", "coil 172, value on"},
        {"05 00 AC 12 34", "coil 172, value 0x1234", "coil 172, value 0x1234"},
        {"06 00 01 00 03", "register 1, value 3", "register 1, value 3"},
        {"0F 00 13 00 0A 02 CD 01", "start 19, count 10, values 1 0 1 1 0 0 1 1 1 0", "-"},
        {"0F 00 13 00 0A", "-", "start 19, count 10"},
        {"10 00 01 00 02 04 00 0A 01 02", "start 1, count 2, values 10 258", "-"},
        {"10 00 01 00 02 03 00 0A 01", "-", "-"},
        {"10 00 01 00 02 04 00 0A 01", "-", "-"},
        {"08 00 00 A5 37", "sub function 0x0000, action return-query-data, data 0xA537",
         "sub function 0x0000, action return-query-data, data 0xA537"},
        {"08 00 0B 00 2A", "sub function 0x000B, action bus-message-count, data 0x002A",
         "sub function 0x000B, action bus-message-count, result 42"},
        {"08 00 01 FF 00", "sub function 0x0001, action restart-comms-clear-log, data 0xFF00",
         "sub function 0x0001, action restart-comms-clear-log, data 0xFF00"},
        {"08 00 63 01 02 03", "sub function 0x0063, data 01 02 03", "sub function 0x0063, data 01 02 03"},
        {"08 00", "-", "-"},
        {"14 0E 06 00 04 00 01 00 02 06 00 03 00 09 00 02",
         "records [file 4, record 1, count 2] [file 3, record 9, count 2]", "-"},
        {"14 07 07 00 04 00 01 00 02", "records [file 4, record 1, count 2, reference type 7]", "-"},
        {"14 0C 05 06 0D FE 00 20 05 06 33 CD 00 40", "-", "records [values 3582 32] [values 13261 64]"},
        {"14 0C 05 06 0D FE 00 20 05 06 33 CD 00", "-", "-"},
        {"15 0D 06 00 04 00 07 00 03 06 AF 04 BE 10 0D", "records [file 4, record 7, values 1711 1214 4109]",
         "records [file 4, record 7, values 1711 1214 4109]"},
        {"15 0D 06 00 04 00 07 00 04 06 AF 04 BE 10 0D", "-", "-"},
        {"16 00 04 00 F2 00 25", "register 4, and mask 0x00F2, or mask 0x0025",
         "register 4, and mask 0x00F2, or mask 0x0025"},
        {"17 00 03 00 06 00 0E 00 03 06 00 FF 00 FF 00 FF",
         "read start 3, read count 6, write start 14, write count 3, values 255 255 255", "-"},
        {"17 0C 00 FE 0A CD 00 01 00 03 00 0D 00 FF", "-", "values 254 2765 1 3 13 255"},
        {"2B 0E 01 00", "read code 1, category basic, object id 0x0000", "-"},
        {"2B 0E 01 01 00 00 02 00 07 51 75 65 6C 76 61 6E 01 02 51 31", "-",
         "read code 1, category basic, conformity level 0x0001, more follows 0x0000, next object id 0x0000, "
         "objects [id 0x0000, name VendorName, value Quelvan] [id 0x0001, name ProductCode, value Q1]"},
        // One object fewer than the count says; then a value with a blank and a control byte.
        {"2B 0E 01 01 00 00 03 00 07 51 75 65 6C 76 61 6E 01 02 51 31", "-", "-"},
        {"2B 0E 04 01 00 00 01 80 04 41 20 42 07", "-",
         "read code 4, category individual, conformity level 0x0001, more follows 0x0000, next object id 0x0000, "
         "objects [id 0x0080, value \"A B\\x07\"]"},
        {"2B 0D 01 02", "mei type 0x000D, data 01 02", "mei type 0x000D, data 01 02"},
        {"41 01 02", "data 01 02", "data 01 02"},
        {"07", "", ""},
        {"83 02", "-", ""},
        {"83 02 00", "-", "-"},
    };
    // The request and reply readings are checked independently; a PDU may fit both, one or
    // neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pdu);
        const Bytes pdu = FromHex(c.Pdu);
        EXPECT_EQ(AsRequest(pdu), c.Request);
        EXPECT_EQ(AsReply(pdu), c.Reply);
    }
}

// With the request's count of 10 the two reply bytes are cut to 10 bits; without it, all 16 bits
// print.
TEST(MonitorDecoder, ABitReadReplyCarriesTheBitsItsRequestAskedFor) {
    EXPECT_EQ(AsReply(FromHex("01 02 CD 01"), FromHex("01 00 13 00 0A")), "values 1 0 1 1 0 0 1 1 1 0");
    EXPECT_EQ(AsReply(FromHex("01 02 CD 01")), "values 1 0 1 1 0 0 1 1 1 0 0 0 0 0 0 0");
}

// A fit needs the request's function code, or its exception code (0x83 for 0x03, not 0x84). It
// also needs a size that follows from the request: 10 registers need byte count 0x14 = 20, and 12
// coils need 2 bytes. Single writes and the diagnostics echo must repeat the request exactly,
// while a counter sub-function only has to match.
TEST(MonitorDecoder, WhetherAReplyAnswersARequest) {
    const std::string readTen = "03 00 00 00 0A";
    struct Case {
        const char* What;
        std::string Request, Reply;
        bool Fits;
    } cases[] = {
        {"read, its registers", readTen, "03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A", true},
        {"read, too few registers", readTen, "03 02 00 07", false},
        {"read, its exception", readTen, "83 02", true},
        {"read, another command's exception", readTen, "84 02", false},
        {"read, another command", readTen, "04 02 00 07", false},
        {"coils, the bytes of 12 bits", "01 00 00 00 0C", "01 02 FF 0F", true},
        {"coils, one byte short", "01 00 00 00 0C", "01 01 FF", false},
        {"single write, its echo", "06 00 01 00 03", "06 00 01 00 03", true},
        {"single write, another value", "06 00 01 00 03", "06 00 01 00 04", false},
        {"multiple write, its range", "10 00 01 00 02 04 00 0A 01 02", "10 00 01 00 02", true},
        {"multiple write, another count", "10 00 01 00 02 04 00 0A 01 02", "10 00 01 00 03", false},
        {"diagnostics echo", "08 00 00 A5 37", "08 00 00 A5 37", true},
        {"diagnostics echo, other data", "08 00 00 A5 37", "08 00 00 A5 38", false},
        {"diagnostics counter", "08 00 0B 00 00", "08 00 0B 00 2A", true},
        {"diagnostics, another sub-function", "08 00 0B 00 00", "08 00 0C 00 2A", false},
        {"file read, its registers", "14 07 06 00 04 00 01 00 02", "14 06 05 06 00 01 00 02", true},
        {"file read, a register short", "14 07 06 00 04 00 01 00 02", "14 04 03 06 00 01", false},
        {"file read, a record too many", "14 07 06 00 04 00 01 00 01", "14 06 03 06 00 01 03 06 00 02", false},
        {"read/write multiple", "17 00 03 00 02 00 0E 00 01 02 00 FF", "17 04 00 01 00 02", true},
        {"read/write multiple, too few", "17 00 03 00 02 00 0E 00 01 02 00 FF", "17 02 00 01", false},
        {"identification, its read code", "2B 0E 01 00", "2B 0E 01 01 00 00 00", true},
        {"identification, another read code", "2B 0E 01 00", "2B 0E 02 01 00 00 00", false},
        {"a command without decoding", "41 01", "41 05 06", true},
        {"a command without decoding, exception", "41", "C1 01", true},
        {"a request of no shape", "03 00", "03 02 00 07", false},
    };
    // A file read of 2 registers expects one sub-response of length 5: one reference byte plus 4
    // data bytes. 0xC1 is 0x80 | 0x41, the exception of the vendor code. A request of no shape
    // fits nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReplyFitsRequest(FromHex(c.Request), FromHex(c.Reply)), c.Fits);
    }
}

// The frame is address 0x11 and then the PDU. RTU index 3 is the 0x6B byte. In ASCII, ':' is
// followed by hex pairs at 1-2, 3-4, ..., so index 8 is the 'B' of "6B", index 4 a digit of "03",
// and index 13 the LRC's first digit.
TEST(MonitorDecoder, UnwrapChecksTheChecksumAndTheCharacters) {
    const Bytes frame = FromHex("11 03 00 6B 00 03");
    struct Case {
        const char* What;
        TTransmissionMode Mode;
        Bytes Line;
        TUnwrapResult Result;
    } cases[] = {
        {"RTU", tmRTU, test::Rtu(frame), TUnwrapResult::Ok},
        {"RTU, a bit flipped", tmRTU, [&] { Bytes b = test::Rtu(frame); b[3] ^= 1; return b; }(),
         TUnwrapResult::ChecksumError},
        {"RTU, three bytes", tmRTU, {0x11, 0x03, 0x00}, TUnwrapResult::Noise},
        {"ASCII", tmASCII, test::Ascii(frame), TUnwrapResult::Ok},
        {"ASCII, lower case", tmASCII, [&] { Bytes b = test::Ascii(frame); b[8] = 'b'; return b; }(),
         TUnwrapResult::Ok},
        {"ASCII, LRC wrong", tmASCII, [&] { Bytes b = test::Ascii(frame); b[13] ^= 1; return b; }(),
         TUnwrapResult::ChecksumError},
        {"ASCII, not hexadecimal", tmASCII, [&] { Bytes b = test::Ascii(frame); b[4] = 'G'; return b; }(),
         TUnwrapResult::Noise},
        {"ASCII, odd digits", tmASCII, {':', '1', '1', '0', '\r', '\n'}, TUnwrapResult::Noise},
        {"ASCII, two bytes", tmASCII, {':', '1', '1', 'E', 'F', '\r', '\n'}, TUnwrapResult::Noise},
    };
    // ":11EF" passes its LRC (0x11 + 0xEF wraps to 0) yet holds no function code, so it is Noise.
    // So is an RTU read of three bytes, rather than a checksum error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Address and PDU are only compared when unwrapping succeeded; on failure their contents
        // are not checked.
        uint8_t address = 0;
        Bytes pdu;
        EXPECT_EQ(UnwrapFrame(c.Mode, c.Line, address, pdu), c.Result);
        if (c.Result == TUnwrapResult::Ok) {
            EXPECT_EQ(address, 0x11);
            // The PDU comes back without the address byte.
            EXPECT_EQ(pdu, Bytes(frame.begin() + 1, frame.end()));
        }
    }
}

}  // namespace
}  // namespace quelvan::cli
