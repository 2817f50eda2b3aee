// Port names of lines behind the network, and the name resolver they use.

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/network_port.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {
namespace {

// Each name yields its scheme, host and port. Brackets around an IPv6 host are removed, a zone
// suffix such as %eth0 stays in the host, a trailing slash is accepted, and ports 1 and 65535 both
// pass.
TEST(NetworkPort, NamesOfEitherSchemeGiveHostAndPort) {
    const struct {
        const char* Name;
        TNetworkScheme Scheme;
        const char* Host;
        uint16_t Port;
    } cases[] = {
        {"socket://127.0.0.1:4001", TNetworkScheme::Socket, "127.0.0.1", 4001},
        {"rfc2217://plc.example:2217/", TNetworkScheme::Rfc2217, "plc.example", 2217},
        {"socket://[::1]:1", TNetworkScheme::Socket, "::1", 1},
        {"rfc2217://[fe80::1%eth0]:65535", TNetworkScheme::Rfc2217, "fe80::1%eth0", 65535},
    };
    for (const auto& c : cases) {
        const auto port = ParseNetworkPort(c.Name);
        ASSERT_TRUE(port) << c.Name;
        EXPECT_EQ(port->Scheme, c.Scheme) << c.Name;
        EXPECT_EQ(port->Host, c.Host) << c.Name;
        EXPECT_EQ(port->Port, c.Port) << c.Name;
    }
    // Names that are not network names give an empty result rather than an exception. This
    // includes a single slash after the scheme and the unknown tcp scheme.
    for (const char* local : {"/dev/ttyUSB0", "COM1", "ttyS0", "", "socket:/x:1", "tcp://127.0.0.1:1"})
        EXPECT_FALSE(ParseNetworkPort(local)) << local;
}

// Port 0, port 65536 and port text such as 40x1 or 4001/path all get the range message. An IPv6
// host must be bracketed, and its bracket must be closed.
TEST(NetworkPort, AMalformedNameSaysWhatIsWrong) {
    const struct {
        const char* Name;
        const char* Why;
    } cases[] = {
        {"socket://127.0.0.1", "the port number is missing"},
        {"socket://:4001", "the host is missing"},
        {"socket://host:0", "from 1 to 65535"},
        {"socket://host:65536", "from 1 to 65535"},
        {"socket://host:40x1", "from 1 to 65535"},
        {"rfc2217://host:", "from 1 to 65535"},
        {"socket://::1:4001", "in brackets"},
        {"socket://[::1:4001", "closed with ']'"},
        {"socket://[::1]4001", "the port number is missing"},
        {"socket://host:4001/path", "from 1 to 65535"},
    };
    // Each malformed name must throw an EOSError with EINVAL, and its message must contain both
    // the reason and the whole name.
    for (const auto& c : cases) {
        try {
            ParseNetworkPort(c.Name);
            ADD_FAILURE() << "no error for " << c.Name;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), EINVAL);
            EXPECT_NE(e.Message().find(c.Why), std::string::npos) << c.Name << ": " << e.Message();
            EXPECT_NE(e.Message().find(c.Name), std::string::npos) << e.Message();
        }
    }
}

// Numeric addresses are taken as they are: no resolver is asked (and nothing leaves the machine).
TEST(NetworkPort, NumericAddressesNeedNoLookUp) {
    // Each numeric address yields exactly one result, and DescribeAddress puts an IPv6 address in
    // brackets before its port.
    const auto v4 = SystemResolve("127.0.0.1", 502, 1000);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(DescribeAddress(v4[0]), "127.0.0.1:502");
    const auto v6 = SystemResolve("::1", 1502, 1000);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(DescribeAddress(v6[0]), "[::1]:1502");
}

}  // namespace
}  // namespace quelvan::platform
