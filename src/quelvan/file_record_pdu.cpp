/*
 * Converts file records between the list type, plain value structs and the wire bytes of commands
 * 0x14 and 0x15. RecordValues and AddRecords copy records between TModbusFileRecordList and
 * TFileRecordValuesList in list order. The two byte-count helpers size a request and a read reply.
 * WriteFileRecordRequest emits a request, and ReadFileRecordRequest parses one back starting after
 * its command byte.
 */
#include "quelvan/file_record_pdu.h"

#include "quelvan/function_catalogue.h"
#include "quelvan/pdu_reader.h"

namespace quelvan {

namespace {
// One reference byte plus three 16-bit words gives 1 + 3 × 2 = 7.
constexpr int32_t SubRequestBytes = 7;  // reference type, file, record, length
}

TFileRecordValuesList RecordValues(const TModbusFileRecordList& List) {
    TFileRecordValuesList records;
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TModbusFileRecord& r = List.Items(i);
        TFileRecordValues values{r.FileNumber(), r.StartReg(), {}};
        for (int32_t k = 0; k < r.RegCount(); ++k) values.Values.push_back(r.RegValues(k));
        records.push_back(std::move(values));
    }
    return records;
}

void AddRecords(TModbusFileRecordList& List, const TFileRecordValuesList& Records) {
    for (const TFileRecordValues& values : Records) {
        TModbusFileRecord& r = List.Add(values.FileNumber, values.StartReg, static_cast<int32_t>(values.Values.size()));
        for (size_t k = 0; k < values.Values.size(); ++k) r.SetRegValues(static_cast<int32_t>(k), values.Values[k]);
    }
}

int32_t FileRecordRequestBytes(const TModbusFileRecordList& List, bool Write) {
    int32_t bytes = 0;
    // Example: two records of 3 and 5 registers give 2 × 7 = 14 bytes for a read and 14 + 2 × (3 +
    // 5) = 30 bytes for a write.
    for (int32_t i = 0; i < List.Count(); ++i) bytes += SubRequestBytes + (Write ? 2 * List.Items(i).RegCount() : 0);
    return bytes;
}

int32_t FileRecordReadReplyBytes(const TModbusFileRecordList& List) {
    int32_t bytes = 0;
    // Example: records of 3 and 5 registers give (2 + 6) + (2 + 10) = 20.
    for (int32_t i = 0; i < List.Count(); ++i) bytes += 2 + 2 * List.Items(i).RegCount();
    return bytes;
}

void WriteFileRecordRequest(TModbusBuffer& Buffer, uint8_t Command, const TModbusFileRecordList& List) {
    const bool write = Command == mcWriteFileRecord;
    Buffer.WriteByte(Command);
    // The cast keeps only the low 8 bits of the computed count.
    Buffer.WriteByte(static_cast<uint8_t>(FileRecordRequestBytes(List, write)));
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TModbusFileRecord& r = List.Items(i);
        Buffer.WriteByte(FileRecordReferenceType);
        Buffer.WriteWord(r.FileNumber());
        Buffer.WriteWord(r.StartReg());
        Buffer.WriteWord(static_cast<uint16_t>(r.RegCount()));
        // Only a write sub-request carries register values; a read sub-request ends at the length
        // word.
        if (write)
            for (int32_t k = 0; k < r.RegCount(); ++k) Buffer.WriteWord(r.RegValues(k));
    }
}

namespace {
// Consumes one 7-byte sub-request and appends a record with the given file, start and count; the
// reference-type byte is read but not checked.
TModbusFileRecord& ReadSubRequest(TPduReader& Request, TModbusFileRecordList& List) {
    Request.ReadByte();  // reference type
    const uint16_t file = Request.ReadWord();
    const uint16_t start = Request.ReadWord();
    return List.Add(file, start, Request.ReadWord());
}
}  // namespace

void ReadFileRecordRequest(TPduReader& Request, uint8_t Command, TModbusFileRecordList& List) {
    const int32_t before = Request.Remaining();
    const int32_t byteCount = Request.ReadByte();
    if (Command == mcReadFileRecord) {
        // Integer division drops a partial sub-request: a byte count of 15 gives 2 sub-requests,
        // and the extra byte stays unread.
        for (int32_t i = 0; i < byteCount / SubRequestBytes; ++i) ReadSubRequest(Request, List);
        return;
    }
    // Subtracting 1 accounts for the byte-count byte, which is included in before. Example: 20
    // bytes remaining with a count of 19 gives end = 0.
    const int32_t end = before - 1 - byteCount;  // what remains once the records are read
    // The second test ends the loop once the reader is exhausted, even if the byte count promised
    // more.
    while (Request.Remaining() > end && Request.Remaining() > 0) {
        TModbusFileRecord& record = ReadSubRequest(Request, List);
        for (int32_t k = 0; k < record.RegCount(); ++k) record.SetRegValues(k, Request.ReadWord());
    }
}

}  // namespace quelvan
