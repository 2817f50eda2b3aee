#pragma once
// The server's request processing without a connection, thread or event: request frame in,
// reply frame out, with every decision about items asked of the application through
// IServerAnswers. Pure apart from what the answers do; any thread.

#include <cstdint>

#include "quelvan/detail/frame_codec.h"
#include "quelvan/item_map.h"
#include "quelvan/modbus_buffer.h"
#include "quelvan/modbus_server.h"

namespace quelvan {

// The application's side of a request. Coil and discrete input values are 0 or 1.
class IServerAnswers {
public:
    // Asked only for the eight commands a server serves.
    virtual bool AcceptCommand(uint8_t Command) = 0;
    virtual bool CanRead(TItemKind Kind, uint16_t Address) = 0;
    // Kind is ikCoil or ikHoldingRegister.
    virtual TItemWriteStatus CanWrite(TItemKind Kind, uint16_t Address, uint16_t Value) = 0;
    virtual uint16_t Value(TItemKind Kind, uint16_t Address) = 0;
    virtual void SetValue(TItemKind Kind, uint16_t Address, uint16_t Value) = 0;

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

// The item table a served command reads or writes.
TItemKind ItemKindOf(uint8_t Command);

// Replaces Buffer's content with the exception reply of the server at Address.
void WriteExceptionReply(TModbusBuffer& Buffer, const TFrameCodec& Codec, uint8_t Address, uint8_t Command,
                         uint8_t ExceptionCode);

}  // namespace quelvan
