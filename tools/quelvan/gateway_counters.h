#pragma once
// What the gateway counts: per TCP client, per unit id, and in all, each request by its fate.

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace quelvan::cli {

struct TGatewayCounts {
    uint64_t Requests = 0;    // frames taken from clients
    uint64_t Replies = 0;     // normal replies passed back
    uint64_t Exceptions = 0;  // exception replies of the devices passed back
    uint64_t Timeouts = 0;    // no reply from the line: answered 0x0B
    uint64_t Refused = 0;     // answered 0x0A (line unavailable, a limit, stopping) or 0x01
    uint64_t Broadcasts = 0;  // unit 0: sent, never answered
    uint64_t Orphaned = 0;    // the client left before its reply came

    nlohmann::json Json() const;
    std::string Text() const;  // "requests 10, replies 9, ..."
};

struct TGatewayClientCounts {
    std::string Peer;
    TGatewayCounts Counts;
};

struct TGatewayCounters {
    TGatewayCounts Total;
    std::map<uint8_t, TGatewayCounts> Units;
    std::map<uint64_t, TGatewayClientCounts> Clients;  // open connections, by id
    TGatewayCounts ClosedClients;                     // every connection that has closed
    uint64_t Connections = 0;       // accepted in all
    uint64_t RefusedConnections = 0;  // over the connection limit
    uint64_t MalformedStreams = 0;    // connections closed for a broken MBAP stream
    uint64_t IdleClosed = 0;

    // Both forms list the totals, then each unit and each open client.
    nlohmann::json Json() const;
    std::string Text() const;
};

}  // namespace quelvan::cli
