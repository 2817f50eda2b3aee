#pragma once
// What a server can answer beyond reading and writing items, each switched on by the
// application (TModbusServer::SetFeatures); none is on by default, so a server answers 01-06,
// 0F and 10 and refuses the rest with "Illegal command" unless told otherwise. Not stored in
// forms.

#include <cstdint>
#include <map>
#include <string>

namespace quelvan {

using TServerFeatures = uint32_t;
constexpr TServerFeatures sfDiagnostics = 1u << 0;           // 0x08, with the counters below
constexpr TServerFeatures sfMaskWrite = 1u << 1;             // 0x16
constexpr TServerFeatures sfReadWriteMultiple = 1u << 2;     // 0x17
constexpr TServerFeatures sfFileRecords = 1u << 3;           // 0x14, 0x15
constexpr TServerFeatures sfDeviceIdentification = 1u << 4;  // 0x2B / 0x0E
constexpr TServerFeatures sfAll = (1u << 5) - 1;

// Command 0x2B, MEI type 0x0E.
constexpr uint8_t mcEncapsulatedInterface = 0x2B;
constexpr uint8_t mcReadWriteMultipleRegisters = 0x17;
constexpr uint8_t MeiReadDeviceIdentification = 0x0E;

// The counters a serial-line device keeps (command 0x08), 16 bits each, wrapping. Counted
// from the last open of the connection, restart or clear, while sfDiagnostics is on.
struct TServerDiagnosticCounters {
    uint16_t BusMessages = 0;           // valid frames heard on the line, any address
    uint16_t BusCommunicationErrors = 0;  // frames dropped for a bad checksum or as noise
    uint16_t BusExceptionErrors = 0;    // exception replies this server sent
    uint16_t ServerMessages = 0;        // requests to this server or broadcast, handled
    uint16_t ServerNoResponses = 0;     // of those, the ones not answered (broadcasts, listen only)
    uint16_t ServerNAKs = 0;            // negative acknowledgements sent (never, by this server)
    uint16_t ServerBusy = 0;            // busy replies sent (never, by this server)
    uint16_t BusCharacterOverruns = 0;  // frames lost to a line error or to their length
    bool operator==(const TServerDiagnosticCounters&) const = default;
};

// Device identification objects (0x2B / 0x0E) by object id: 0 VendorName, 1 ProductCode,
// 2 MajorMinorRevision (the basic ones, sent empty when not set), 3 VendorUrl, 4 ProductName,
// 5 ModelName, 6 UserApplicationName (regular), 0x80-0xFF the device's own (extended).
using TDeviceIdentification = std::map<uint8_t, std::string>;

// What a server with optional features keeps from one request to the next.
struct TServerState {
    TServerFeatures Features = 0;
    TServerDiagnosticCounters Counters;  // the server's own; the bus's come from the connection
    uint16_t DiagnosticRegister = 0;
    bool ListenOnly = false;
    TDeviceIdentification Identification;
    uint32_t Clears = 0;  // how often the counters were cleared: a request that clears them is not counted
};

// The object id of a name above ("VendorName", ...), or -1.
int DeviceObjectId(const std::string& Name);
// The name of an object id above (0-6), or null.
const char* DeviceObjectName(uint8_t Id);

}  // namespace quelvan
