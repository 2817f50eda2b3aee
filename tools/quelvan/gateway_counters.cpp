/*
 * Renders the gateway's counters as JSON or text for the status and exit prints. TGatewayCounts
 * turns one set of fate counts into an object or a comma-separated line, always the same seven
 * fields in the same order. TGatewayCounters nests those for the total, each unit, each open
 * client and the closed clients, then adds the connection-level numbers.
 */
#include "gateway_counters.h"

namespace quelvan::cli {

nlohmann::json TGatewayCounts::Json() const {
    return {{"requests", Requests}, {"replies", Replies},     {"exceptions", Exceptions}, {"timeouts", Timeouts},
            {"refused", Refused},   {"broadcasts", Broadcasts}, {"orphaned", Orphaned}};
}

std::string TGatewayCounts::Text() const {
    const std::pair<const char*, uint64_t> fields[] = {
        {"requests", Requests}, {"replies", Replies},       {"exceptions", Exceptions}, {"timeouts", Timeouts},
        {"refused", Refused},   {"broadcasts", Broadcasts}, {"orphaned", Orphaned}};
    std::string text;
    // The separator goes before every field but the first: "requests 10, replies 9, exceptions 0,
    // ...".
    for (const auto& [name, value] : fields) text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(value);
    return text;
}

nlohmann::json TGatewayCounters::Json() const {
    nlohmann::json units = nlohmann::json::object();
    // Unit ids become string keys, as JSON objects need; nlohmann's default object sorts keys as
    // strings, so "10" comes before "2".
    for (const auto& [unit, counts] : Units) units[std::to_string(unit)] = counts.Json();
    nlohmann::json clients = nlohmann::json::array();
    // Clients form an array, each entry being its counts with the client id and peer added.
    for (const auto& [id, client] : Clients) {
        nlohmann::json c = client.Counts.Json();
        c["client"] = id;
        c["peer"] = client.Peer;
        clients.push_back(c);
    }
    return {{"total", Total.Json()},
            {"units", units},
            {"clients", clients},
            {"closed_clients", ClosedClients.Json()},
            {"connections", Connections},
            {"refused_connections", RefusedConnections},
            {"malformed_streams", MalformedStreams},
            {"idle_closed", IdleClosed}};
}

// One line per section, the last one without a trailing newline.
std::string TGatewayCounters::Text() const {
    std::string text = "total: " + Total.Text() + "\n";
    for (const auto& [unit, counts] : Units) text += "unit " + std::to_string(unit) + ": " + counts.Text() + "\n";
    for (const auto& [id, client] : Clients)
        text += "client " + std::to_string(id) + " (" + client.Peer + "): " + client.Counts.Text() + "\n";
    text += "closed clients: " + ClosedClients.Text() + "\n";
    text += "connections " + std::to_string(Connections) + ", refused " + std::to_string(RefusedConnections) +
            ", malformed " + std::to_string(MalformedStreams) + ", idle closed " + std::to_string(IdleClosed);
    return text;
}

}  // namespace quelvan::cli
