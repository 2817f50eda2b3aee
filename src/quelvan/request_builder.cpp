/*
 * Builds client requests and queues them on a connection. QueueRequest frames a PDU, written by
 * the caller's callback, between the connection's address and checksum, then hands the transaction
 * to the connection's queue. The Write...Request helpers write the PDUs of common request shapes
 * into such a buffer.
 */
#include "quelvan/request_builder.h"

#include <memory>

#include "quelvan/bit_packing.h"
#include "quelvan/connection_internals.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/transaction.h"

namespace quelvan {

uint32_t QueueRequest(TModbusConnection& Target, const TModbusClient* Client, void* UserData,
                      const std::function<void(TModbusBuffer&)>& WritePDU) {
    detail::TConnectionInternals Connection(Target);
    // The request buffer gets room for the connection's largest frame.
    auto t = std::make_unique<TModbusTransaction>(Connection.MaxFrameSize());
    const uint32_t id = Connection.NextTransactionID();
    // Resets every info field before the few set below, so unset ones hold their defaults.
    t->Info() = TTransactionInfo{};
    t->Info().ID = id;
    // Without a client the recorded server address is 0.
    t->Info().ServerAddress = Client ? Client->ServerAddress() : 0;
    t->Info().UserData = UserData;
    Connection.WriteRequestAddress(Client, t->RequestBuffer());
    WritePDU(t->RequestBuffer());
    // The checksum is written after the PDU, so it covers the address and every byte the callback
    // wrote.
    Connection.WriteChecksum(t->RequestBuffer());
    // Ownership moves to the connection and t is empty afterwards, which is why the ID was taken
    // beforehand.
    Connection.QueueTransaction(std::move(t));
    return id;
}

void WriteTwoWordRequest(TModbusBuffer& B, uint8_t Command, uint16_t First, uint16_t Second) {
    B.WriteByte(Command);
    B.WriteWord(First);
    B.WriteWord(Second);
}

void WriteMultipleCoilsRequest(TModbusBuffer& B, uint16_t StartBit, const TBitValues& Values) {
    WriteTwoWordRequest(B, mcWriteMultipleCoils, StartBit, static_cast<uint16_t>(Values.size()));
    // The byte count of the packed coil bits, which PackBits then writes.
    B.WriteByte(static_cast<uint8_t>(BitByteCount(static_cast<int32_t>(Values.size()))));
    PackBits(Values, B);
}

void WriteMultipleRegistersRequest(TModbusBuffer& B, uint16_t StartReg, const TRegValues& Values) {
    WriteTwoWordRequest(B, mcWriteMultipleRegisters, StartReg, static_cast<uint16_t>(Values.size()));
    // Two bytes per register: 3 registers give a byte count of 6.
    B.WriteByte(static_cast<uint8_t>(2 * Values.size()));
    for (uint16_t v : Values) B.WriteWord(v);
}

}  // namespace quelvan
