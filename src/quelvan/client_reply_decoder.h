#pragma once
// The client's reply processing without a connection, thread or event: request and reply
// frames in, the outcome its event reports out. Pure; any thread.

#include "quelvan/client_outcome.h"
#include "quelvan/connection_types.h"
#include "quelvan/modbus_buffer.h"

namespace quelvan {

// Request and Reply hold frames (address, PDU, checksum of Mode); Verdict is the transaction
// thread's classification. The request's own fields give the addresses, counts and values
// sent; the reply is read only when Verdict is rkNormalReply, and a reply that does not fit the
// request (content, byte counts, echoes, too short) turns the outcome into rkUnmatchedReply.
// A command no client sends gives an outcome with only Command and Reply set. Raises what
// reading the request raises (a request the client could not have built), and "Diagnostic
// action was not recognized" for an unknown sub-function of 0x08.
TClientOutcome DecodeClientReply(TModbusBuffer& Request, TModbusBuffer& Reply, TTransmissionMode Mode,
                                 TReplyKind Verdict);

}  // namespace quelvan
