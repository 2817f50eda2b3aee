// What a form file's reader says about a value that does not fit one of the components'
// published properties: every refusal of a number names the setter's range, a quoted value
// and an unquoted one are told apart, and no message copies a huge token whole.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"
#include "quelvan/platform/form_stream.h"

namespace quelvan {
namespace {

std::string ReadError(const std::string& Class, const std::string& Property) {
    const std::string text =
        "object Form1: TForm\n  object Item: " + Class + "\n    " + Property + "\n  end\nend\n";
    platform::TComponent root(nullptr);
    std::istringstream in(text);
    try {
        platform::ReadForm(in, root, platform::THandlerTable{});
    } catch (const platform::EFormError& e) {
        EXPECT_EQ(e.Line(), 3);
        return e.Message();
    }
    ADD_FAILURE() << "read without an error:\n" << text;
    return {};
}

TEST(FormMessages, ANumberOutsideTheSettersRangeNamesThatRange) {
    const struct {
        const char* Class;
        const char* Property;
        const char* Message;
    } cases[] = {
        {"TModbusClient", "ServerAddress = 248", "Value 248 out of range for ServerAddress (1..247)"},
        {"TModbusClient", "ServerAddress = 256", "Value 256 out of range for ServerAddress (1..247)"},
        {"TModbusClient", "ServerAddress = 0", "Value 0 out of range for ServerAddress (1..247)"},
        {"TModbusServer", "Address = 300", "Value 300 out of range for Address (1..247)"},
        {"TModbusConnection", "MaxRetries = -1", "Value -1 out of range for MaxRetries (1..4294967295)"},
        {"TModbusConnection", "MaxRetries = 0", "Value 0 out of range for MaxRetries (1..4294967295)"},
        {"TModbusConnection", "ReceiveTimeout = 4294967296", "Value 4294967296 out of range for ReceiveTimeout (0..4294967295)"},
    };
    // Each message starts with the line number. The range in brackets is the setter's, so 256 and
    // 0 for ServerAddress both quote 1..247, and 4294967296 for ReceiveTimeout is one past its top
    // of 4294967295.
    for (const auto& c : cases) EXPECT_EQ(ReadError(c.Class, c.Property), std::string("Line 3: ") + c.Message);
}

// A quoted value where a boolean or integer is expected is named as a string. An unquoted word
// where a string is expected gets a hint showing the quoted form.
TEST(FormMessages, SaysWhetherAValueWasQuoted) {
    EXPECT_EQ(ReadError("TModbusConnection", "Active = 'True'"),
              "Line 3: True or False expected for Active but the string 'True' found");
    EXPECT_EQ(ReadError("TModbusConnection", "Port = COM1"),
              "Line 3: String expected for Port but COM1 found: strings are quoted, as in Port = 'COM1'");
    EXPECT_EQ(ReadError("TModbusConnection", "MaxRetries = '3'"),
              "Line 3: Integer expected for MaxRetries but the string '3' found");
}

TEST(FormMessages, AHugeTokenIsCutInTheMessage) {
    const std::string huge(200000, 'x');
    for (const std::string& property : {huge + " = 1", "Parity = " + huge, "Port = " + huge,
                                        "Connection = " + huge, "MaxRetries = 1" + std::string(100000, '0')}) {
        const std::string message =
            ReadError(property.rfind("Connection", 0) == 0 ? "TModbusClient" : "TModbusConnection", property);
        EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
        // A cut token keeps its first characters followed by three dots. The MaxRetries value is a
        // 1 and then 100000 zeros, so its cut form shows zeros where the others show x.
        EXPECT_TRUE(message.find("xxxxxxxx...") != std::string::npos || message.find("00000000...") != std::string::npos)
            << message;
    }
}

}  // namespace
}  // namespace quelvan
