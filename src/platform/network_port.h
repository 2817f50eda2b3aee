#pragma once
// Port names that reach a serial line over the network: "socket://HOST:PORT" (the line's bytes
// on a raw TCP connection) and "rfc2217://HOST:PORT" (Telnet with COM port control). HOST is a
// name, an IPv4 address or an IPv6 address in brackets ("[::1]:4001").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/detail/socket_api.h"

namespace quelvan::platform {

enum class TNetworkScheme : uint8_t { Socket, Rfc2217 };

struct TNetworkPort {
    TNetworkScheme Scheme = TNetworkScheme::Socket;
    std::string Host;  // without brackets
    uint16_t Port = 0;
};

struct THostPort {
    std::string Host;  // without brackets
    uint16_t Port = 0;
};

// "HOST:PORT", or "[IPv6]:PORT"; a trailing '/' is allowed. Raises EOSError (EINVAL) with
// Context and what is wrong. Port 0 only where PortZeroAllowed (a listener's "any free port").
THostPort ParseHostPort(std::string Text, const std::string& Context, bool PortZeroAllowed = false);

// Nothing for a name of neither scheme (a local port). A name of either scheme that does not
// give a host and a port from 1 to 65535 raises EOSError (EINVAL) saying what is wrong.
std::optional<TNetworkPort> ParseNetworkPort(const std::string& PortName);

// One address to connect to.
struct TSocketAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Resolves Host within TimeoutMs: the addresses in the order to try them. Raises an
// Exception saying why no address was found (an unknown host, a time-out).
using TNameResolver = std::function<std::vector<TSocketAddress>(const std::string& Host, uint16_t Port,
                                                                uint32_t TimeoutMs)>;

// The resolver network ports use; tests put their own in place (and the previous one back)
// so that no name is ever looked up off the machine. Initially SystemResolve.
TNameResolver& NameResolver();

// Numeric addresses without any lookup; names through the system's resolver, asynchronously,
// given up after TimeoutMs.
std::vector<TSocketAddress> SystemResolve(const std::string& Host, uint16_t Port, uint32_t TimeoutMs);

// "127.0.0.1:4001", "[::1]:4001".
std::string DescribeAddress(const TSocketAddress& Address);

}  // namespace quelvan::platform
