#pragma once
// --form FILE [--connection NAME]: the line settings of a connection that a form designer
// saved in a text form file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quelvan/modbus_connection.h"
#include "quelvan/platform/component.h"

namespace quelvan::cli {

// A form read as a designer holds it: handler names are only recorded and nothing is opened.
class TFormConnection {
public:
    // Reads File and picks the TModbusConnection called Name or, for an empty Name, the
    // form's only one. A file that cannot be read, is larger than 1 MiB or not a regular
    // file, a malformed form, and a connection that is missing or not unique raise EUsageError
    // naming the file (and the form's line).
    TFormConnection(const std::string& File, const std::string& Name);
    ~TFormConnection();

    // Copies the line and timing settings to To (which must be closed): not Active, not
    // ConnectionMode.
    void CopyLineSettings(TModbusConnection& To) const;
    // The Address of the form's server on the chosen connection, when exactly one is there.
    std::optional<uint8_t> ServerAddress() const;
    // The ServerAddress of the form's client called Client or, for an empty Client, of the only
    // client on the chosen connection (none there: nothing). A client that is missing, not a
    // TModbusClient, on another connection or not the only one raises EUsageError.
    std::optional<uint8_t> ClientServerAddress(const std::string& Client) const;

private:
    std::string file_;
    std::unique_ptr<platform::TComponent> root_;
    TModbusConnection* connection_ = nullptr;
};

}  // namespace quelvan::cli
