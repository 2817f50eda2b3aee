// The DONE blocks the client's result events write to the log.

#include <QRadioButton>

#include "client_commands.h"
#include "quelvan_demo_main_form.h"
#include "ui_quelvan_demo_main_form.h"

namespace quelvan::demo {

namespace {

// Chooses both the noun in the count line and the caption of each bit line, so one handler serves
// coils and discrete inputs alike.
enum class TBitKind { Coil, DiscreteInput };
enum class TRegisterKind { Holding, Input };

// A count below 2 takes the singular, so 0 and 1 both read "was": 1 gives "1 coil was processed."
// and 3 gives "3 coils were processed."
QString BitsProcessed(int Count, TBitKind Kind) {
    const bool one = Count < 2;
    const char* noun = Kind == TBitKind::Coil ? (one ? "coil was" : "coils were")
                                              : (one ? "discrete input was" : "discrete inputs were");
    return QStringLiteral("%1 %2 processed.").arg(Count).arg(QLatin1String(noun));
}

// Follows the same singular rule as BitsProcessed: 2 input registers give "2 input registers were
// processed."
QString RegistersProcessed(int Count, TRegisterKind Kind) {
    const bool one = Count < 2;
    const char* noun = Kind == TRegisterKind::Holding ? (one ? "holding register was" : "holding registers were")
                                                      : (one ? "input register was" : "input registers were");
    return QStringLiteral("%1 %2 processed.").arg(Count).arg(QLatin1String(noun));
}

// Writes one line per bit: coil 7 set gives "Coil 7 is ON."
QString BitValue(TBitKind Kind, unsigned Address, bool Value) {
    return QStringLiteral("%1 %2 is %3.")
        .arg(QLatin1String(Kind == TBitKind::Coil ? "Coil" : "Discrete input"))
        .arg(Address)
        .arg(QLatin1String(Value ? "ON" : "OFF"));
}

// Writes one line per register: holding register 40 holding 1234 gives "Value of holding register
// 40 is 1234".
QString RegisterValue(TRegisterKind Kind, unsigned Address, unsigned Value) {
    return QStringLiteral("Value of %1 register %2 is %3")
        .arg(QLatin1String(Kind == TRegisterKind::Holding ? "holding" : "input"))
        .arg(Address)
        .arg(Value);
}

// What each diagnostic action's detail line says after its caption; %1 is the result.
const char* DiagnosticTail(TDiagnosticAction Action) {
    // The actions listed here only confirm that the server acted. Every other action, through
    // default, reports the returned value, and OnDiagnostics fills in the %1.
    switch (Action) {
        case daReturnQueryData: return " action was performed by the server. It appears to be responding.";
        case daForceListenOnlyMode: return " action was performed by the server. It should never go here.";
        case daRestartCommsOption:
        case daRestartCommsOptionAndClearEventLog:
        case daClearCountersAndDiagnosticRegister:
        case daClearOverrunCounterAndFlag: return " action was performed by the server.";
        default: return " action returned the value %1.";
    }
}

}  // namespace

// Every result block has the same frame: the DONE line with the transaction ID and command, the
// reply line, the command's details only for a normal reply, then a blank separator. Details runs
// before LogResult returns, so handlers can pass lambdas that capture their arguments by
// reference.
void TQuelvanDemoMainForm::LogResult(const TTransactionInfo& Info, const QString& Command,
                                     const std::function<void()>& Details) {
    LogDone(Info.ID, Command);
    LogReply(Info);
    if (Info.Reply == rkNormalReply) Details();
    LogBlank();
}

void TQuelvanDemoMainForm::BindClientEvents() {
    TModbusClient& c = *ModbusClient1;
    // Builds one handler per bit command and captures the command name and kind by value, so each
    // event keeps its own label after this function returns.
    const auto bits = [this](const QString& Command, TBitKind Kind) {
        return [this, Command, Kind](TModbusClient&, const TTransactionInfo& Info, uint16_t StartBit,
                                     uint16_t BitCount, const TBitValues& BitValues) {
            LogResult(Info, Command, [&] {
                LogLine(BitsProcessed(BitCount, Kind));
                // Stops at the shorter of the reported count and the values actually delivered, so
                // a short value list is never read past its end. Addresses run on from StartBit: a
                // start of 10 logs 10, 11 and so on.
                for (unsigned i = 0; i < BitCount && i < BitValues.size(); ++i)
                    LogLine(BitValue(Kind, StartBit + i, BitValues[i]));
            });
        };
    };
    const auto registers = [this](const QString& Command, TRegisterKind Kind) {
        return [this, Command, Kind](TModbusClient&, const TTransactionInfo& Info, uint16_t StartReg,
                                     uint16_t RegCount, const TRegValues& RegValues) {
            LogResult(Info, Command, [&] {
                LogLine(RegistersProcessed(RegCount, Kind));
                for (unsigned i = 0; i < RegCount && i < RegValues.size(); ++i)
                    LogLine(RegisterValue(Kind, StartReg + i, RegValues[i]));
            });
        };
    };
    c.OnCoilsRead = bits(kCmdReadCoils, TBitKind::Coil);
    c.OnDiscreteInputsRead = bits(kCmdReadDiscreteInputs, TBitKind::DiscreteInput);
    // A multiple-coil write reports through the same handler shape as a read, so its block lists
    // the coils written with their states.
    c.OnMultipleCoilsWrite = bits(kCmdWriteMultipleCoils, TBitKind::Coil);
    c.OnHoldingRegistersRead = registers(kCmdReadHoldingRegisters, TRegisterKind::Holding);
    c.OnInputRegistersRead = registers(kCmdReadInputRegisters, TRegisterKind::Input);
    // A multiple-register write is logged as holding registers.
    c.OnMultipleRegistersWrite = registers(kCmdWriteMultipleRegisters, TRegisterKind::Holding);
    c.OnSingleCoilWrite = [this](TModbusClient&, const TTransactionInfo& Info, uint16_t BitAddr, bool Value) {
        LogResult(Info, kCmdWriteSingleCoil, [&] {
            LogLine(BitsProcessed(1, TBitKind::Coil));
            LogLine(BitValue(TBitKind::Coil, BitAddr, Value));
        });
    };
    c.OnSingleRegisterWrite = [this](TModbusClient&, const TTransactionInfo& Info, uint16_t RegAddr,
                                     uint16_t Value) {
        LogResult(Info, kCmdWriteSingleRegister, [&] {
            LogLine(RegistersProcessed(1, TRegisterKind::Holding));
            LogLine(RegisterValue(TRegisterKind::Holding, RegAddr, Value));
        });
    };
    c.OnSingleRegisterMaskWrite = [this](TModbusClient&, const TTransactionInfo& Info, uint16_t RegAddr,
                                         uint16_t AndMask, uint16_t OrMask) {
        LogResult(Info, kCmdMaskWriteRegister, [&] {
            LogLine(RegistersProcessed(1, TRegisterKind::Holding));
            LogLine(QStringLiteral("Register: %1 | AND mask: %2 | OR mask: %3").arg(RegAddr).arg(AndMask).arg(OrMask));
        });
    };
    c.OnDiagnostics = [this](TModbusClient&, const TTransactionInfo& Info, TDiagnosticAction Action,
                             uint16_t Result) {
        LogResult(Info, kCmdDiagnostics, [&] {
            // Takes the caption from the radio item whose name carries the action's number, the
            // naming DiagnosticsButtonClick uses to pick the action. If no item matches, the
            // quotes stay empty.
            const auto* item = ui->DiagnosticActionRadioGroup->findChild<QRadioButton*>(DiagnosticRadioName(Action));
            QString tail = QLatin1String(DiagnosticTail(Action));
            // Only a tail with a placeholder is filled: a result of 5 gives " action returned the
            // value 5."
            if (tail.contains(QLatin1String("%1"))) tail = tail.arg(Result);
            LogLine(QLatin1Char('"') + (item ? item->text() : QString()) + QLatin1Char('"') + tail);
        });
    };
}

}  // namespace quelvan::demo
