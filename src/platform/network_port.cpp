/*
 * Parses network port names and resolves hosts to socket addresses. ParseNetworkPort strips the
 * scheme prefix and leaves host and port checks to ParseHostPort, which raises EOSError at the
 * first fault it finds. SystemResolve, NameResolver's initial resolver, first tries the host as a
 * numeric address; otherwise it runs getaddrinfo on a detached thread and waits on a shared
 * TLookup for up to the time-out.
 */
#include "platform/network_port.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/detail/system_error.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

namespace {

std::vector<TSocketAddress> Collect(const addrinfo* List) {
    std::vector<TSocketAddress> addresses;
    for (const addrinfo* a = List; a; a = a->ai_next) {
        // Skips any entry too long for sockaddr_storage, so the memcpy below stays inside Address.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TSocketAddress address;
        std::memcpy(&address.Address, a->ai_addr, a->ai_addrlen);
        address.Length = a->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

addrinfo StreamHints(int Flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the decimal string of a port, so AI_NUMERICSERV spares a service-name
    // lookup.
    hints.ai_flags = Flags | AI_NUMERICSERV;
    return hints;
}

}  // namespace

THostPort ParseHostPort(std::string Text, const std::string& Context, bool PortZeroAllowed) {
    // Every check below relies on this raising and not returning; for example, the substr after a
    // missing ']' is never reached.
    auto bad = [&Context](const std::string& Why) { RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::InvalidArgument), Context + ": " + Why); };
    THostPort result;
    // A trailing slash is what a URL often carries; nothing else may follow the port.
    if (!Text.empty() && Text.back() == '/') Text.pop_back();
    size_t colon;
    if (!Text.empty() && Text.front() == '[') {
        const size_t close = Text.find(']');
        if (close == std::string::npos) bad("an IPv6 address is closed with ']'");
        // For "[::1]:4001", close is 4, Host becomes "::1" and the port text starts after index 5;
        // anything but ':' right after ']' is refused.
        result.Host = Text.substr(1, close - 1);
        if (close + 1 >= Text.size() || Text[close + 1] != ':') bad("the port number is missing (HOST:PORT)");
        colon = close + 1;
    } else {
        // The last colon splits host from port, so an unbracketed "::1:4001" leaves colons in the
        // host and is refused.
        colon = Text.rfind(':');
        if (colon == std::string::npos) bad("the port number is missing (HOST:PORT)");
        result.Host = Text.substr(0, colon);
        if (result.Host.find(':') != std::string::npos) bad("an IPv6 address goes in brackets ([::1]:PORT)");
    }
    if (result.Host.empty()) bad("the host is missing (HOST:PORT)");
    const std::string number = Text.substr(colon + 1);
    unsigned long value = 0;
    // At most five digits keeps value below 100000, so it cannot overflow. "65536" passes this
    // test and fails the range check, and the empty port of "host:" fails here.
    bool digits = !number.empty() && number.size() <= 5;
    for (char c : number) {
        if (c < '0' || c > '9') digits = false;
        else value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || (value == 0 && !PortZeroAllowed) || value > 65535)
        bad(PortZeroAllowed ? "the port is not a number from 0 to 65535" : "the port is not a number from 1 to 65535");
    result.Port = static_cast<uint16_t>(value);
    return result;
}

std::optional<TNetworkPort> ParseNetworkPort(const std::string& PortName) {
    TNetworkPort port;
    std::string rest;
    // rfind at position 0 tests for the prefix; 9 and 10 are the prefix lengths.
    if (PortName.rfind("socket://", 0) == 0) {
        rest = PortName.substr(9);
    } else if (PortName.rfind("rfc2217://", 0) == 0) {
        port.Scheme = TNetworkScheme::Rfc2217;
        rest = PortName.substr(10);
    } else {
        return std::nullopt;
    }
    // Port 0 is refused here, and a malformed address raises instead of giving nothing.
    const THostPort address = ParseHostPort(rest, "Cannot open serial port " + PortName);
    port.Host = address.Host;
    port.Port = address.Port;
    return port;
}

TNameResolver& NameResolver() {
    static TNameResolver resolver = SystemResolve;
    return resolver;
}

std::vector<TSocketAddress> SystemResolve(const std::string& Host, uint16_t Port, uint32_t TimeoutMs) {
    detail::StartSockets();
    const std::string service = std::to_string(Port);
    // A numeric address needs no resolver at all.
    addrinfo hints = StreamHints(AI_NUMERICHOST);
    addrinfo* list = nullptr;
    // With AI_NUMERICHOST this succeeds only for an address literal; a name fails and falls
    // through to the threaded look-up.
    if (getaddrinfo(Host.c_str(), service.c_str(), &hints, &list) == 0) {
        std::vector<TSocketAddress> addresses = Collect(list);
        freeaddrinfo(list);
        return addresses;
    }
    // A name: looked up on a thread of its own, so that a resolver that does not answer
    // costs the time-out and no more. An abandoned look-up finishes there and frees itself.
    struct TLookup {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        int Error = 0;
        std::vector<TSocketAddress> Addresses;
    };
    auto lookup = std::make_shared<TLookup>();
    // Host and service are captured by value and lookup by shared_ptr, so nothing the thread
    // touches dies after a time-out here.
    std::thread([lookup, Host, service] {
        const addrinfo nameHints = StreamHints(AI_ADDRCONFIG);
        addrinfo* found = nullptr;
        const int e = getaddrinfo(Host.c_str(), service.c_str(), &nameHints, &found);
        std::vector<TSocketAddress> addresses;
        if (e == 0) {
            addresses = Collect(found);
            freeaddrinfo(found);
        }
        std::lock_guard<std::mutex> g(lookup->Lock);
        lookup->Error = e;
        lookup->Addresses = std::move(addresses);
        lookup->Finished = true;
        lookup->Done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(lookup->Lock);
    // The predicate guards against spurious wake-ups; false means the time-out passed before
    // Finished was set.
    if (!lookup->Done.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return lookup->Finished; }))
        throw Exception("Cannot look up " + Host + ": no answer within " + std::to_string(TimeoutMs) + " ms");
    if (lookup->Error != 0) throw Exception("Cannot look up " + Host + ": " + gai_strerror(lookup->Error));
    if (lookup->Addresses.empty()) throw Exception("Cannot look up " + Host + ": no address");
    return lookup->Addresses;
}

std::string DescribeAddress(const TSocketAddress& Address) {
    char text[INET6_ADDRSTRLEN] = "?";
    // Every family other than AF_INET6 is read as IPv4; if inet_ntop fails, the address text stays
    // "?".
    if (Address.Address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&Address.Address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&Address.Address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

}  // namespace quelvan::platform
