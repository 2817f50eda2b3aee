#pragma once
// What the client pages and their result blocks share: the command names shown in the log,
// the input bounds, the register list's columns and the diagnostic actions.

#include <QString>

namespace quelvan::demo {

inline const QString kCmdReadCoils = QStringLiteral("Read Coils (code $01)");
inline const QString kCmdReadDiscreteInputs = QStringLiteral("Read Discrete Inputs (code $02)");
inline const QString kCmdWriteSingleCoil = QStringLiteral("Write Single Coil (code $05)");
inline const QString kCmdWriteMultipleCoils = QStringLiteral("Write Multiple Coils (code $0F)");
inline const QString kCmdReadHoldingRegisters = QStringLiteral("Read Holding Registers (code $03)");
inline const QString kCmdReadInputRegisters = QStringLiteral("Read Input Registers (code $04)");
inline const QString kCmdWriteSingleRegister = QStringLiteral("Write Single Register (code $06)");
inline const QString kCmdWriteMultipleRegisters = QStringLiteral("Write Multiple Registers (code $10)");
inline const QString kCmdMaskWriteRegister = QStringLiteral("Mask Write Register (code $16)");
inline const QString kCmdDiagnostics = QStringLiteral("Diagnostics (code $08)");

// The most items one request may carry (the Modbus frame limits).
inline constexpr int kMaxReadBits = 2008;
inline constexpr int kMaxWriteCoils = 1976;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteRegisters = 123;

// The register list shows the address left of the value; the value is edited in place.
inline constexpr int kRegisterAddressColumn = 0;
inline constexpr int kRegisterValueColumn = 1;

// The diagnostic actions in the order of the radio items (the order of TDiagnosticAction).
inline constexpr int kDiagnosticActionCount = 15;
inline QString DiagnosticRadioName(int Index) { return QStringLiteral("DiagnosticAction%1RadioButton").arg(Index); }

}  // namespace quelvan::demo
