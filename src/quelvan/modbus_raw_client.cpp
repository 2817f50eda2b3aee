/*
 * Sends PDUs that the caller builds through a connection and reports each reply through OnReply.
 * Each instance gets a nonzero origin when it is made. SendRequest stamps that origin on every
 * transaction it queues, and the connection uses it to count, discard and route those transactions
 * back to ProcessReply, apart from client components' traffic, which has origin 0.
 */
#include "quelvan/modbus_raw_client.h"

#include "quelvan/platform/properties.h"
#include "quelvan/connection_binding.h"
#include "quelvan/connection_internals.h"
#include "quelvan/errors.h"
#include "quelvan/modbus_connection.h"

namespace quelvan {

namespace {
// Main thread only, like every raw client call.
uint32_t NextOrigin() {
    // The counter wraps after 4294967295 origins.
    static uint32_t last = 0;
    if (++last == 0) ++last;  // 0 marks a client component's transaction
    return last;
}
}  // namespace

TModbusRawClient::TModbusRawClient(platform::TComponent* Owner) : TComponent(Owner), origin_(NextOrigin()) {}

TModbusRawClient::~TModbusRawClient() {
    Destroying();
    // Unbinding lets the connection drop this client before it is freed.
    SetConnection(nullptr);
}

void TModbusRawClient::SetConnection(TModbusConnection* Value) {
    BindConnection(*this, connection_, Value, &TModbusConnection::RemoveRawClient, &TModbusConnection::AddRawClient);
}

void TModbusRawClient::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    ForgetRemovedConnection(connection_, AComponent, Operation);
}

uint32_t TModbusRawClient::SendRequest(uint8_t ServerAddress, const uint8_t* PDU, int32_t Count, void* UserData) {
    TModbusConnection& connection = CheckUsableConnection(connection_);
    // Addresses 0 to 247 are accepted here, while a server's own address must be 1 to 247.
    if (ServerAddress > 247) RaiseErrorFmt(msgValueRange, {0, 247});
    // The PDU must hold 1 to MaxPDUSize bytes; a null PDU is reported with a count of 0.
    if (!PDU || Count < 1 || Count > MaxPDUSize) RaiseErrorFmt(msgRawRequestSize, {MaxPDUSize, PDU ? Count : 0});
    // The first byte is the function code: 0 and values with the top bit set are refused.
    if (PDU[0] == 0 || PDU[0] > 0x7F) RaiseErrorFmt(msgRawFunctionCode, {PDU[0]});

    detail::TConnectionInternals internals(connection);
    auto t = std::make_unique<TModbusTransaction>(internals.MaxFrameSize());
    // The returned ID is also set in Info, which the reply carries back, so callers can match
    // replies to requests.
    const uint32_t id = internals.NextTransactionID();
    t->Info().ID = id;
    t->Info().ServerAddress = ServerAddress;
    t->Info().UserData = UserData;
    t->SetRawOrigin(origin_);
    TModbusBuffer& request = t->RequestBuffer();
    // The frame is the address, then the PDU bytes as given, then the checksum.
    internals.Codec().WriteAddress(ServerAddress, request);
    for (int32_t i = 0; i < Count; ++i) request.WriteByte(PDU[i]);
    internals.WriteChecksum(request);
    internals.QueueTransaction(std::move(t));
    return id;
}

int TModbusRawClient::GetPendingRequestCount() const {
    return connection_ ? connection_->CountRawRequests(origin_) : 0;
}

std::vector<uint32_t> TModbusRawClient::DiscardPendingRequests() {
    return connection_ ? connection_->DiscardRawRequests(origin_) : std::vector<uint32_t>{};
}

void TModbusRawClient::ProcessReply(TModbusTransaction& Transaction) {
    TRawReply reply;
    reply.Info = Transaction.Info();
    reply.PortFailed = Transaction.PortFailed();
    if (reply.Info.Reply == rkNormalReply || reply.Info.Reply == rkExceptionReply) {
        const TModbusBuffer& frame = Transaction.ReplyBuffer();
        // Without a connection, the RTU checksum size is assumed. The PDU is what lies between
        // PDUOffset and the checksum; a frame too short to hold any gives an empty PDU.
        const int32_t end = frame.Size() - ChecksumSize(connection_ ? connection_->TransmissionMode() : tmRTU);
        if (end > PDUOffset) reply.PDU.assign(frame.Data() + PDUOffset, frame.Data() + end);
    }
    DoReply(reply);
}

void TModbusRawClient::DoReply(const TRawReply& Reply) {
    if (OnReply) OnReply(*this, Reply);
}

const platform::TClassInfo& TModbusRawClient::StaticClassInfo() {
    // Not registered: a raw client is made in code, never read from a form.
    static const platform::TClassInfo info("TModbusRawClient", &platform::ComponentClassInfo(), nullptr, {});
    return info;
}
const platform::TClassInfo& TModbusRawClient::ClassInfo() const { return StaticClassInfo(); }

}  // namespace quelvan
