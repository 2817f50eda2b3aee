#pragma once
// A serial line behind the network with its settings: "rfc2217://HOST:PORT", Telnet with the
// COM port control option (RFC 2217) to a serial device server (ser2net's telnet(rfc2217)
// accepter). Opening negotiates binary transmission both ways and the option; Configure sends
// the rate, character size, parity, stop bits, flow control and the DTR and RTS lines and
// checks each answer; Purge empties the server's buffers too. 0xFF in the data is escaped both
// ways.
//
// A server that refuses the option fails the open; one that sets a value other than the one
// asked for (or none in time) fails Configure, as a UART that cannot take a setting does.
// RTS toggle has no counterpart in the option: direction control on RS-485 is the server's
// own (a converter switches by itself), so the line is set without flow control.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <mutex>
#include <vector>

#include "platform/socket_serial_device.h"
#include "platform/telnet_codec.h"

namespace quelvan::platform {

class TRfc2217SerialDevice final : public TSocketSerialDevice {
public:
    void Configure(const TLineSettings& Settings) override;
    bool SetModemLines(bool Dtr, bool Rts) override;
    bool Purge(bool Input, bool Output) override;

protected:
    void Decode(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data) override;
    void Encode(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out) override;
    void Connected(int64_t DeadlineNs) override;

private:
    // One command sent and the value the server must answer with (nullopt: any answer).
    struct TRequest {
        std::vector<uint8_t> Bytes;
        uint8_t Command;
        std::optional<std::vector<uint8_t>> Expected;
        std::string What;  // "19200 baud", for the message when the answer differs
    };
    // Sends the requests and waits (up to the open time-out) until each is answered; raises
    // EOSError naming what the server did not take.
    void Request(const std::vector<TRequest>& Requests, const std::string& Context);

    telnet::TTelnetDecoder decoder_;
    std::vector<telnet::TTelnetEvent> events_;
    std::mutex stateLock_;  // negotiation_, answers_
    telnet::TTelnetNegotiation negotiation_;
    // The last answer to each command (taken by whichever thread reads the socket).
    std::map<uint8_t, std::vector<uint8_t>> answers_;
};

}  // namespace quelvan::platform
