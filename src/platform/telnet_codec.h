#pragma once
// Telnet as a client of an RFC 2217 (COM port control) server speaks it, without sockets:
// escaping outgoing data, building COM-PORT-OPTION commands, an incremental decoder of what the
// server sends, the client's option negotiation, and reading the server's COM-PORT replies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quelvan::platform::telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kNop = 241, kGoAhead = 249;
constexpr uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;

// COM-PORT-OPTION commands (client to server); the server answers with Command + kReplyOffset.
enum TComPortCommand : uint8_t {
    cpSignature = 0,
    cpSetBaudRate = 1,
    cpSetDataSize = 2,
    cpSetParity = 3,
    cpSetStopSize = 4,
    cpSetControl = 5,
    cpNotifyLineState = 6,
    cpNotifyModemState = 7,
    cpFlowControlSuspend = 8,
    cpFlowControlResume = 9,
    cpSetLineStateMask = 10,
    cpSetModemStateMask = 11,
    cpPurgeData = 12,
};
constexpr uint8_t kReplyOffset = 100;

// Values of the configuration commands. 0 in any of them asks for the current setting.
enum TComPortParity : uint8_t { cpParityNone = 1, cpParityOdd = 2, cpParityEven = 3, cpParityMark = 4, cpParitySpace = 5 };
enum TComPortStopSize : uint8_t { cpStopOne = 1, cpStopTwo = 2, cpStopOneAndHalf = 3 };
enum TComPortControl : uint8_t {
    cpFlowNone = 1,
    cpFlowXonXoff = 2,
    cpFlowHardware = 3,
    cpBreakOn = 5,
    cpBreakOff = 6,
    cpDtrOn = 8,
    cpDtrOff = 9,
    cpRtsOn = 11,
    cpRtsOff = 12,
};
enum TComPortPurge : uint8_t { cpPurgeReceive = 1, cpPurgeTransmit = 2, cpPurgeBoth = 3 };
// Bits of a NOTIFY-MODEMSTATE value.
enum TModemStateBit : uint8_t { msCts = 0x10, msDsr = 0x20, msRing = 0x40, msCarrier = 0x80 };
// Bits of a NOTIFY-LINESTATE value.
enum TLineStateBit : uint8_t { lsOverrun = 0x02, lsParityError = 0x04, lsFramingError = 0x08, lsBreak = 0x10 };

// Data bytes as they go on the wire: every 0xFF doubled. Appends to Out.
void EscapeData(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out);

// IAC SB COM-PORT-OPTION Command Payload(escaped) IAC SE.
std::vector<uint8_t> ComPortCommand(uint8_t Command, const std::vector<uint8_t>& Payload);
std::vector<uint8_t> SetBaudRate(uint32_t BaudRate);  // 4 bytes, network order
std::vector<uint8_t> SetDataSize(uint8_t Bits);
std::vector<uint8_t> SetParity(uint8_t Parity);        // a TComPortParity
std::vector<uint8_t> SetStopSize(uint8_t StopSize);    // a TComPortStopSize
std::vector<uint8_t> SetControl(uint8_t Value);        // a TComPortControl
std::vector<uint8_t> PurgeData(uint8_t Which);         // a TComPortPurge

// One protocol element the server sent, other than data.
struct TTelnetEvent {
    enum class TKind : uint8_t { Negotiation, Subnegotiation, Command };
    TKind Kind = TKind::Command;
    // Negotiation: kDo/kDont/kWill/kWont. Command: the byte after IAC (NOP, GA, also an
    // unknown byte or an SE without SB, left to the caller to ignore).
    uint8_t Verb = 0;
    uint8_t Option = 0;         // Negotiation and Subnegotiation
    std::vector<uint8_t> Data;  // Subnegotiation: the bytes between the option and IAC SE, unescaped
    // Subnegotiation: Data is not all of it, because it was longer than kMaxSubnegotiation (Data
    // holds the first bytes) or an IAC other than IAC IAC or IAC SE cut it off.
    bool Truncated = false;
};

// Incremental decoder of what a Telnet server sends. Bytes may be split anywhere between calls.
// Yields the data bytes (IAC IAC -> one 0xFF) and the protocol events in order of arrival.
class TTelnetDecoder {
public:
    static constexpr size_t kMaxSubnegotiation = 256;  // bound on what one subnegotiation keeps

    // Appends data bytes to Data and events to Events.
    void Feed(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data, std::vector<TTelnetEvent>& Events);
    // Forgets a partly received command (after the connection was reopened).
    void Reset();
    bool InsideCommand() const { return state_ != State::Data; }

private:
    enum class State : uint8_t { Data, Iac, Negotiation, SbOption, SbData, SbIac };
    void Keep(uint8_t Byte);
    void EndSubnegotiation(std::vector<TTelnetEvent>& Events);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t option_ = 0;
    std::vector<uint8_t> sub_;
    bool truncated_ = false;
};

// The client side's option negotiation, so that it never loops (RFC 1143: answer only a request
// that changes the state, and refuse what is asked for while it is off). It asks for BINARY both
// ways, SUPPRESS-GO-AHEAD both ways and WILL COM-PORT-OPTION, accepts them when the server offers
// or asks, and refuses every other option.
class TTelnetNegotiation {
public:
    enum class TComPort : uint8_t { Pending, Accepted, Refused };

    // The bytes that open the negotiation: IAC WILL/DO BINARY, IAC WILL/DO SGA, IAC WILL COM-PORT.
    std::vector<uint8_t> Start();
    // The reply to one received Negotiation event (empty when none is due).
    std::vector<uint8_t> Answer(const TTelnetEvent& Negotiation);
    // Whether the server accepted COM-PORT-OPTION (DO 44) or refused it (DONT 44).
    TComPort ComPort() const;

private:
    // One direction of one option: ours (WILL/WONT) or the server's (DO/DONT).
    enum class TSide : uint8_t { No, WantYes, Yes };
    static bool WantOurs(uint8_t Option);
    static bool WantServers(uint8_t Option);

    bool started_ = false;
    TSide ours_[256] = {};
    TSide servers_[256] = {};
};

// A server's answer to a COM-PORT command.
struct TComPortReply {
    uint8_t Command = 0;  // a TComPortCommand
    std::vector<uint8_t> Value;
};
// From a whole Subnegotiation event of COM-PORT-OPTION whose first byte is a known command
// + kReplyOffset; nothing for anything else.
std::optional<TComPortReply> ParseComPortReply(const TTelnetEvent& Subnegotiation);
// The baud rate of a SET-BAUDRATE reply (4 bytes, network order).
std::optional<uint32_t> BaudRateOf(const TComPortReply& Reply);
// The one-byte value of any other reply but SIGNATURE (data size, parity, line state, ...).
std::optional<uint8_t> ByteValueOf(const TComPortReply& Reply);

}  // namespace quelvan::platform::telnet
