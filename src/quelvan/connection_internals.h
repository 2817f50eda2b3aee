/*
 * Gives the library's own code, and the tests and fuzzers, access to TModbusConnection's plumbing
 * through a thin wrapper. Each method forwards unchanged to the same-named member of the wrapped
 * connection. Internals builds a wrapper that holds only a reference, so the wrapper must not
 * outlive the connection.
 */
#pragma once
// The connection's plumbing, for the library's own code outside the role components and for
// tests and fuzzers that drive the roles without a line. Not installed.

#include <cstdint>
#include <memory>
#include <vector>

#include "quelvan/modbus_connection.h"

namespace quelvan::detail {

class TConnectionInternals {
public:
    explicit TConnectionInternals(TModbusConnection& Connection) : c_(Connection) {}

    uint32_t NextTransactionID() { return c_.NextTransactionID(); }
    int32_t MaxFrameSize() const { return c_.MaxFrameSize(); }
    void WriteRequestAddress(const TModbusClient* Client, TModbusBuffer& Buffer) const {
        c_.WriteRequestAddress(Client, Buffer);
    }
    const TFrameCodec& Codec() const { return c_.Codec(); }
    void WriteChecksum(TModbusBuffer& Buffer) const { c_.WriteChecksum(Buffer); }
    uint8_t PeekAddress(TModbusBuffer& Buffer) const { return c_.PeekAddress(Buffer); }
    uint8_t PeekFunctionCode(TModbusBuffer& Buffer) const { return c_.PeekFunctionCode(Buffer); }
    // Ownership of the transaction passes to the connection; the caller's pointer is empty
    // afterwards.
    void QueueTransaction(std::unique_ptr<TModbusTransaction> T) { c_.QueueTransaction(std::move(T)); }
    TModbusClient* FindClient(uint8_t Address) const { return c_.FindClient(Address); }
    TModbusServer* FindServer(uint8_t Address) const { return c_.FindServer(Address); }
    const std::vector<TModbusServer*>& Servers() const { return c_.Servers(); }
    uint32_t SilentIntervalMs() const { return c_.SilentIntervalMs(); }
    uint64_t SilentIntervalUs() const { return c_.SilentIntervalUs(); }

private:
    // A reference, not a copy, so every call acts on the live connection and the wrapper is cheap
    // to return by value.
    TModbusConnection& c_;
};

inline TConnectionInternals Internals(TModbusConnection& Connection) {
    return TConnectionInternals(Connection);
}

}  // namespace quelvan::detail
