#pragma once
// How a command's handling on the server stops at the exception it decided on: every handler
// throws TRequestRefused, and ServeRequest turns it into the exception reply.

#include <cstdint>

#include "quelvan/errors.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/modbus_server.h"

namespace quelvan::detail {

struct TRequestRefused {
    uint8_t ExceptionCode;
};
[[noreturn]] inline void Refuse(uint8_t Code) { throw TRequestRefused{Code}; }

// The request's fields; a request too short for them is answered with exception 03.
template <typename F>
auto ReadFields(F Read) {
    try {
        return Read();
    } catch (const EQuelvanError&) {
        Refuse(ecIllegalDataValue);
    }
}

inline void CheckWriteStatus(TItemWriteStatus Status) {
    if (Status == iwsAllowWrite) return;
    Refuse(Status == iwsIllegalAddress ? ecIllegalDataAddress : ecIllegalDataValue);
}

}  // namespace quelvan::detail
