/*
 * Builds the gateway interop line: the three server cases behind the gateway, the seeded discrete
 * inputs and input registers, and the command lines for the quelvan tool's `serve` and `gateway`
 * children. Start launches `serve` on side B when the case needs it and waits for its ready line,
 * then launches the gateway on side A and reads both listening ports from one announcement line.
 * Seed and ServeArguments read the same two seed lists, so a peer server and `quelvan serve` hold
 * the same values. The destructor prints the gateway's unread output only when the test has
 * failed.
 */
#include "interop/gateway_peer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <regex>

#include "interop/item_layout.h"

namespace quelvan::interop {

// Only the third case sets Peer, which makes Start leave side B to the caller's own server.
std::vector<TGatewayCase> GatewayCases(const std::string& PeerName) {
    return {{"ServeRtu", "rtu", false}, {"ServeAscii", "ascii", false}, {PeerName, "rtu", true}};
}

// One entry per discrete input from TItemLayout::InputStart; a nonzero entry means the input is
// on.
std::vector<uint8_t> SeededInputs() { return {0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}; }

// Ten values, the last two being the top bit alone and the largest 16-bit value.
std::vector<uint16_t> SeededInputRegisters() {
    return {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 0x8000, 0xFFFF};
}

// For a server the caller runs itself; it ends with the same values that ServeArguments gives
// `quelvan serve`.
void Seed(IPeerServer& Server) {
    const std::vector<uint8_t> inputs = SeededInputs();
    for (size_t i = 0; i < inputs.size(); ++i)
        Server.SetDiscreteInput(static_cast<uint16_t>(TItemLayout::InputStart + i), inputs[i] != 0);
    const std::vector<uint16_t> registers = SeededInputRegisters();
    for (size_t i = 0; i < registers.size(); ++i)
        Server.SetInputRegister(static_cast<uint16_t>(TItemLayout::InputRegStart + i), registers[i]);
}

namespace {

// Bound, in milliseconds, on each wait for a child's start line.
constexpr int kStartMs = 20000;

// DefaultLine's settings, which the peers are given.
std::vector<std::string> Tool(const std::string& Command, const std::string& Port, const std::string& Mode) {
    // Both children get these same line settings, so each reads the other's frames.
    return {QUELVAN_TOOL, Command, "-p", Port, "--mode", Mode, "--baud", "115200", "--parity", "none"};
}

// Inclusive range: Start 1000 and Count 16 give "1000-1015".
std::string Range(uint32_t Start, uint32_t Count) {
    return std::to_string(Start) + "-" + std::to_string(Start + Count - 1);
}

std::vector<std::string> ServeArguments(const std::string& Port, const std::string& Mode) {
    using L = TItemLayout;
    std::vector<std::string> args = Tool("serve", Port, Mode);
    // Each table is declared over its full range first; the per-item options that follow set the
    // seeded values.
    args.insert(args.end(), {"--coils", Range(L::CoilStart, L::CoilCount), "--inputs", Range(L::InputStart, L::InputCount),
                             "--holding", Range(L::HoldingStart, L::HoldingCount), "--input-registers",
                             Range(L::InputRegStart, L::InputRegCount)});
    // Later ranges override earlier ones item by item.
    const std::vector<uint8_t> inputs = SeededInputs();
    // Only inputs that are on get an option; the others keep what the whole-range option gave
    // them.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i]) args.insert(args.end(), {"--inputs", std::to_string(L::InputStart + i) + "=1"});
    const std::vector<uint16_t> registers = SeededInputRegisters();
    for (size_t i = 0; i < registers.size(); ++i)
        args.insert(args.end(), {"--input-registers",
                                 std::to_string(L::InputRegStart + i) + "=" + std::to_string(registers[i])});
    return args;
}

// Returns the first captured group as a port, or 0 when the pattern is absent, which Start counts
// as not listening.
uint16_t PortIn(const std::string& Line, const std::regex& Address) {
    std::smatch m;
    return std::regex_search(Line, m, Address) ? static_cast<uint16_t>(std::stoi(m[1].str())) : 0;
}

}  // namespace

TGatewayLine::~TGatewayLine() {
    // Nothing to print when the gateway never started or the test passed.
    if (!Gateway || !::testing::Test::HasFailure()) return;
    Gateway->Stop();
    std::string rest;
    while (std::optional<std::string> line = Gateway->WaitForLine("", 0)) rest += *line + "\n";
    std::cerr << "the gateway printed:\n" << rest;
}

bool TGatewayLine::Start(const TGatewayCase& Case) {
    if (!Case.Peer) {
        // Serve is on side B and the gateway on side A of the same modem, so the gateway's
        // requests reach it.
        Serve = std::make_unique<test::TChildProgram>(ServeArguments(Modem.PortB(), Case.Mode));
        if (!Serve->WaitForLine("serving address", kStartMs)) {
            ADD_FAILURE() << "quelvan serve did not start (its errors are above)";
            return false;
        }
    }
    std::vector<std::string> args = Tool("gateway", Modem.PortA(), Case.Mode);
    // A device that does not answer is given up after two seconds: long for a loaded machine's
    // reply, short for the tests that wait for the give-up.
    args.insert(args.end(), {"--timeout", "2000", "--retries", "1", "--listen", "127.0.0.1:0", "--listen", "[::1]:0"});
    // Port 0 on both listeners lets the system choose; the chosen ports appear in the gateway's
    // listening line.
    Gateway = std::make_unique<test::TChildProgram>(args);
    const std::optional<std::string> line = Gateway->WaitForLine("gateway listening on ", kStartMs);
    if (line) {
        // Both ports come from the one line; an address missing from it leaves its port at 0.
        Port4 = PortIn(*line, std::regex(R"(127\.0\.0\.1:(\d+))"));
        Port6 = PortIn(*line, std::regex(R"(\[::1\]:(\d+))"));
    }
    // Fails when either family did not bind, quoting the line or "(no line)".
    if (Port4 == 0 || Port6 == 0) ADD_FAILURE() << "quelvan gateway did not listen: " << line.value_or("(no line)");
    return Port4 != 0 && Port6 != 0;
}

}  // namespace quelvan::interop
