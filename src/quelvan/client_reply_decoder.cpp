// One decoder per command. Each re-reads the request for the outcome's addresses, counts and
// values sent, and reads and checks the reply only when the thread judged it a normal reply.

#include "quelvan/client_reply_decoder.h"

#include <algorithm>

#include "quelvan/bit_packing.h"
#include "quelvan/errors.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/pdu_reader.h"

namespace quelvan {

namespace {

struct TDecoding {
    TPduReader Request;
    TModbusBuffer& RequestFrame;
    TModbusBuffer& ReplyFrame;
    TTransmissionMode Mode;
    TClientOutcome& Out;

    // Runs Check on the reply of a normal outcome; a failed check, or a reply too short for
    // its fields, downgrades the outcome.
    template <typename F>
    void CheckReply(F Check) {
        if (Out.Reply != rkNormalReply) return;
        try {
            TPduReader reply(ReplyFrame, Mode);
            if (!Check(reply)) Out.Reply = rkUnmatchedReply;
        } catch (const EQuelvanError&) {
            Out.Reply = rkUnmatchedReply;
        }
    }

    // The reply of the single writes, mask write and multiple writes: Words echoed in order.
    void CheckEcho(std::initializer_list<uint16_t> Words) {
        CheckReply([&](TPduReader& reply) {
            for (const uint16_t w : Words)
                if (reply.ReadWord() != w) return false;
            return true;
        });
    }
};

void DecodeBitsRead(TDecoding& D) {
    TClientOutcome& o = D.Out;
    o.Start = D.Request.ReadWord();
    o.Count = D.Request.ReadWord();
    o.Bits.assign(o.Count, false);
    D.CheckReply([&](TPduReader& reply) {
        if (reply.ReadByte() != BitByteCount(o.Count) || o.Count == 0) return false;
        reply.ReadBits(o.Bits);
        return true;
    });
    if (o.Reply != rkNormalReply) o.Bits.assign(o.Count, false);
}

void DecodeRegistersRead(TDecoding& D) {
    TClientOutcome& o = D.Out;
    o.Start = D.Request.ReadWord();
    o.Count = D.Request.ReadWord();
    o.Regs.assign(o.Count, 0);
    D.CheckReply([&](TPduReader& reply) {
        // The halved byte count: an odd count with one byte too many still fits.
        if ((reply.ReadByte() >> 1) != o.Count) return false;
        for (uint16_t& v : o.Regs) v = reply.ReadWord();
        return true;
    });
    if (o.Reply != rkNormalReply) o.Regs.assign(o.Count, 0);
}

void DecodeSingleWrite(TDecoding& D) {
    TClientOutcome& o = D.Out;
    o.Start = D.Request.ReadWord();
    const uint16_t value = D.Request.ReadWord();
    if (o.Command == mcWriteSingleCoil) o.BitValue = value == CoilOn;
    else o.RegValue = value;
    D.CheckEcho({o.Start, value});
}

void DecodeDiagnostics(TDecoding& D) {
    TClientOutcome& o = D.Out;
    const uint16_t subFunction = D.Request.ReadWord();
    const uint16_t data = D.Request.ReadWord();
    o.Action = DiagnosticActionFromRequest(subFunction, data);
    uint16_t result = 0;
    D.CheckReply([&](TPduReader& reply) {
        if (reply.ReadWord() != subFunction) return false;
        const uint16_t replyData = reply.ReadWord();
        if (DiagnosticReplyEchoes(o.Action)) return replyData == data;
        result = replyData;
        return true;
    });
    o.Result = o.Reply == rkNormalReply ? result : 0;
}

void DecodeMultipleWrite(TDecoding& D) {
    TClientOutcome& o = D.Out;
    o.Start = D.Request.ReadWord();
    o.Count = D.Request.ReadWord();
    D.Request.ReadByte();  // byte count
    if (o.Command == mcWriteMultipleCoils) {
        o.Bits.assign(o.Count, false);
        if (o.Count > 0) D.Request.ReadBits(o.Bits);
    } else {
        o.Regs.assign(o.Count, 0);
        for (uint16_t& v : o.Regs) v = D.Request.ReadWord();
    }
    D.CheckEcho({o.Start, o.Count});
}

void DecodeFileRecordRead(TDecoding& D) {
    TModbusFileRecordList records;
    ReadFileRecordRequest(D.Request, mcReadFileRecord, records);
    D.CheckReply([&](TPduReader& reply) {
        if (reply.ReadByte() != FileRecordReadReplyBytes(records)) return false;
        for (int32_t i = 0; i < records.Count(); ++i) {
            TModbusFileRecord& record = records.Items(i);
            if (reply.ReadByte() != 1 + 2 * record.RegCount()) return false;
            if (reply.ReadByte() != FileRecordReferenceType) return false;
            // Stored as read: a reply that fails later keeps the records before the failure.
            for (int32_t k = 0; k < record.RegCount(); ++k) record.SetRegValues(k, reply.ReadWord());
        }
        return true;
    });
    D.Out.Records = RecordValues(records);
}

void DecodeFileRecordWrite(TDecoding& D) {
    TModbusFileRecordList records;
    ReadFileRecordRequest(D.Request, mcWriteFileRecord, records);
    // The normal reply repeats the whole request frame, address and checksum included.
    D.CheckReply([&](TPduReader&) {
        const TModbusBuffer& req = D.RequestFrame;
        const TModbusBuffer& rep = D.ReplyFrame;
        return rep.Size() == req.Size() && std::equal(req.Data(), req.Data() + req.Size(), rep.Data());
    });
    D.Out.Records = RecordValues(records);
}

void DecodeMaskWrite(TDecoding& D) {
    TClientOutcome& o = D.Out;
    o.Start = D.Request.ReadWord();
    o.AndMask = D.Request.ReadWord();
    o.OrMask = D.Request.ReadWord();
    D.CheckEcho({o.Start, o.AndMask, o.OrMask});
}

}  // namespace

TClientOutcome DecodeClientReply(TModbusBuffer& Request, TModbusBuffer& Reply, TTransmissionMode Mode,
                                 TReplyKind Verdict) {
    TClientOutcome out;
    out.Command = TFrameCodec(Mode).PeekFunctionCode(Request);
    out.Reply = Verdict;
    if (!IsClientCommand(out.Command)) return out;
    TDecoding d{TPduReader(Request, Mode), Request, Reply, Mode, out};
    switch (out.Command) {
    case mcReadCoils:
    case mcReadDiscreteInputs: DecodeBitsRead(d); break;
    case mcReadHoldingRegisters:
    case mcReadInputRegisters: DecodeRegistersRead(d); break;
    case mcWriteSingleCoil:
    case mcWriteSingleRegister: DecodeSingleWrite(d); break;
    case mcDiagnostics: DecodeDiagnostics(d); break;
    case mcWriteMultipleCoils:
    case mcWriteMultipleRegisters: DecodeMultipleWrite(d); break;
    case mcReadFileRecord: DecodeFileRecordRead(d); break;
    case mcWriteFileRecord: DecodeFileRecordWrite(d); break;
    default: DecodeMaskWrite(d); break;
    }
    return out;
}

}  // namespace quelvan
