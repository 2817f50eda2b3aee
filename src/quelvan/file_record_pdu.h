#pragma once
// File records on the wire (commands 0x14 and 0x15): the one place that writes and reads the
// sub-requests, and the plain form of a record that decoded outcomes carry.

#include <cstdint>
#include <vector>

#include "quelvan/file_record.h"
#include "quelvan/item_values.h"
#include "quelvan/modbus_buffer.h"

namespace quelvan {

class TPduReader;

// One record as plain values: what a file-record event reports.
struct TFileRecordValues {
    uint16_t FileNumber = 0;
    uint16_t StartReg = 0;
    TRegValues Values;
    bool operator==(const TFileRecordValues&) const = default;
};
using TFileRecordValuesList = std::vector<TFileRecordValues>;

TFileRecordValuesList RecordValues(const TModbusFileRecordList& List);
// Appends the records to List; raises as TModbusFileRecordList::Add does.
void AddRecords(TModbusFileRecordList& List, const TFileRecordValuesList& Records);

// The request's byte-count field: 7 bytes per sub-request, plus the values when writing.
int32_t FileRecordRequestBytes(const TModbusFileRecordList& List, bool Write);
// The byte-count field of the normal reply to a read: 2 bytes per record plus its values.
int32_t FileRecordReadReplyBytes(const TModbusFileRecordList& List);

// Command byte, byte count and one sub-request per record in list order (with the values for
// 0x15). Command is mcReadFileRecord or mcWriteFileRecord.
void WriteFileRecordRequest(TModbusBuffer& Buffer, uint8_t Command, const TModbusFileRecordList& List);

// The records of a request PDU, read after the command byte. A read request has byte count / 7
// sub-requests (remainder dropped); a write request's records run until the counted bytes are
// consumed. Raises EQuelvanError for a request too short for its records or a record past
// register 9999.
void ReadFileRecordRequest(TPduReader& Request, uint8_t Command, TModbusFileRecordList& List);

}  // namespace quelvan
