#pragma once
// The server's request processing without a connection, thread or event: request frame in,
// reply frame out, with every decision about items asked of the application through
// IServerAnswers. Pure apart from what the answers do; any thread.

#include <cstdint>

#include "quelvan/detail/frame_codec.h"
#include "quelvan/item_map.h"
#include "quelvan/modbus_buffer.h"
#include "quelvan/modbus_server.h"
#include "quelvan/server_features.h"

namespace quelvan {

// The application's side of a request. Coil and discrete input values are 0 or 1.
class IServerAnswers {
public:
    // Asked for the eight commands a server serves and for the optional ones switched on.
    virtual bool AcceptCommand(uint8_t Command) = 0;
    virtual bool CanRead(TItemKind Kind, uint16_t Address) = 0;
    // Kind is ikCoil or ikHoldingRegister.
    virtual TItemWriteStatus CanWrite(TItemKind Kind, uint16_t Address, uint16_t Value) = 0;
    virtual uint16_t Value(TItemKind Kind, uint16_t Address) = 0;
    virtual void SetValue(TItemKind Kind, uint16_t Address, uint16_t Value) = 0;

    // The optional features' questions; the defaults refuse and count nothing.
    // Values arrives sized to the registers asked for; false refuses the record (exception 02).
    virtual bool ReadFileRecord(uint16_t /*File*/, uint16_t /*Record*/, TRegValues& /*Values*/) { return false; }
    virtual TItemWriteStatus CanWriteFileRecord(uint16_t /*File*/, uint16_t /*Record*/, const TRegValues& /*Values*/) {
        return iwsIllegalAddress;
    }
    virtual void WriteFileRecord(uint16_t /*File*/, uint16_t /*Record*/, const TRegValues& /*Values*/) {}
    // What the line heard since the last ClearBusCounters: BusMessages, BusCommunicationErrors
    // and BusCharacterOverruns (the other fields are ignored).
    virtual TServerDiagnosticCounters BusCounters() { return {}; }
    virtual void ClearBusCounters() {}
    virtual void ClearOverrunCounter() {}

protected:
    ~IServerAnswers() = default;
};

// Serves the request frame in Request (address, PDU, checksum) as the server at Address.
// A normal reply is written at Reply's Position; an exception reply replaces Reply's content.
// A broadcast gets no exception reply for a refused command or a write, and no normal reply to
// a write. Reading the request's fields never raises (a short request is exception 03); what
// the answers raise passes on and ends the handling.
void ServeRequest(TModbusBuffer& Request, TModbusBuffer& Reply, const TFrameCodec& Codec, uint8_t Address,
                  bool Broadcast, IServerAnswers& Answers);
// The same, with State's features on, counting in State while sfDiagnostics is on. In listen-only
// mode nothing is answered and only a restart of communications (0x08/0x01) is carried out.
void ServeRequest(TModbusBuffer& Request, TModbusBuffer& Reply, const TFrameCodec& Codec, uint8_t Address,
                  bool Broadcast, IServerAnswers& Answers, TServerState& State);

// The optional commands (server_features.h) of a server, with the same contract; the command
// must be one that State's features enable (FeatureOf).
void ServeOptionalCommand(TModbusBuffer& Request, uint8_t Command, TModbusBuffer& Reply, const TFrameCodec& Codec,
                          uint8_t Address, bool Broadcast, IServerAnswers& Answers, TServerState& State);
// The feature that enables Command, or 0.
TServerFeatures FeatureOf(uint8_t Command);

// The item table a served command reads or writes.
TItemKind ItemKindOf(uint8_t Command);

// Replaces Buffer's content with the exception reply of the server at Address.
void WriteExceptionReply(TModbusBuffer& Buffer, const TFrameCodec& Codec, uint8_t Address, uint8_t Command,
                         uint8_t ExceptionCode);

}  // namespace quelvan
