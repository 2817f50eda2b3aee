/*
 * Holds file records and checks them. A record is a file number, a start register and a resizable
 * array of register values, kept within the 0 to 9999 register numbering. The list owns its
 * records through unique_ptr and checks every index it is given. ValidateFileRecordList checks a
 * whole list against one frame's limits.
 */
#include "quelvan/file_record.h"

#include <algorithm>

#include "quelvan/errors.h"
#include "quelvan/file_record_pdu.h"

namespace quelvan {

namespace {
constexpr int32_t RegisterLimit = 10000;  // registers of a file are numbered 0 to 9999
}

TModbusFileRecord::TModbusFileRecord(uint16_t FileNumber, uint16_t StartReg, int32_t RegCount)
    : fileNumber_(FileNumber) {
    // The constructor goes through SetRange, so a new record passes the same checks as a resized
    // one.
    SetRange(StartReg, RegCount);
}

void TModbusFileRecord::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= RegCount()) RaiseErrorFmt(msgRegisterIndex, {Index});
}

uint16_t TModbusFileRecord::RegValues(int32_t Index) const {
    CheckIndex(Index);
    return regValues_[static_cast<size_t>(Index)];
}

void TModbusFileRecord::SetRegValues(int32_t Index, uint16_t Value) {
    CheckIndex(Index);
    regValues_[static_cast<size_t>(Index)] = Value;
}

void TModbusFileRecord::SetRange(uint16_t StartReg, int32_t RegCount) {
    if (RegCount < 0) RaiseErrorFmt(msgValueRange, {0, RegisterLimit});
    // The sum is widened to 64 bits so it cannot wrap. For example, start 9990 with 10 registers
    // is accepted (the last is 9999), while 11 raises.
    if (int64_t{StartReg} + RegCount > RegisterLimit) RaiseErrorFmt(msgStartRegisterIndex, {StartReg});
    // Resizing keeps the values whose indexes are still in range and fills new ones with zeros.
    // The start register changes only after both checks pass, so a call that raises leaves the
    // record unchanged.
    regValues_.resize(static_cast<size_t>(RegCount), 0);
    startReg_ = StartReg;
}

TModbusFileRecord& TModbusFileRecordList::Add(uint16_t FileNumber, uint16_t StartReg,
                                               int32_t RegCount) {
    auto record = std::make_unique<TModbusFileRecord>(FileNumber, StartReg, RegCount);
    records_.push_back(std::move(record));
    // Each record lives in its own heap allocation, so the returned reference stays valid when the
    // vector grows. It ends only when Delete destroys that record or the list is destroyed.
    return *records_.back();
}

void TModbusFileRecordList::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) RaiseErrorFmt(msgListIndex, {Index});
}

void TModbusFileRecordList::Delete(int32_t Index) {
    CheckIndex(Index);
    records_.erase(records_.begin() + Index);
}

TModbusFileRecord& TModbusFileRecordList::Items(int32_t Index) {
    CheckIndex(Index);
    return *records_[static_cast<size_t>(Index)];
}

const TModbusFileRecord& TModbusFileRecordList::Items(int32_t Index) const {
    CheckIndex(Index);
    return *records_[static_cast<size_t>(Index)];
}

namespace {
// The largest PDU (command byte and data) any frame carries.
constexpr int32_t MaxPDUSize = 253;
}  // namespace

// A file-record request must fit a frame with its byte count in one byte; so must the reply of
// a read, or no server could answer it.
void ValidateFileRecordList(const TModbusFileRecordList& List, bool Write) {
    if (List.Count() == 0) RaiseError(msgFileRecordListEmpty);
    const int32_t requestBytes = FileRecordRequestBytes(List, Write);
    const int32_t replyBytes = FileRecordReadReplyBytes(List);
    // A write's reply echoes its request, so only the request counts. A read's reply can be larger
    // than its request.
    const int32_t worst = Write ? requestBytes : std::max(requestBytes, replyBytes);
    // The PDU test is the stricter one: worst = 252 passes the one-byte test, but 2 + 252 = 254
    // exceeds 253 and raises.
    if (worst > 255 || 2 + worst > MaxPDUSize) RaiseErrorFmt(msgFileRecordTooLarge, {2 + worst, MaxPDUSize});
}

}  // namespace quelvan
