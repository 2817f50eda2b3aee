#pragma once
// The quelvan tool's gateway as the interop peers see it: `quelvan gateway` (a child process of
// the test) on side A of an unpaced null-modem, listening on 127.0.0.1 and [::1] on ports it
// picks itself, and on side B a server with TItemLayout: `quelvan serve` (another child) or the
// peer library's own. Waits for a child block the calling thread, bounded; the children are
// stopped at the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "interop/line_case.h"
#include "interop/peer_server.h"
#include "support/child_program.h"

namespace quelvan::interop {

// Which server is behind the gateway.
struct TGatewayCase {
    std::string Name;  // also the test-name suffix
    std::string Mode;  // "rtu" or "ascii"
    bool Peer;         // the peer library's server, else `quelvan serve`
};
// `quelvan serve` in RTU and ASCII, and the peer's RTU server named PeerName.
std::vector<TGatewayCase> GatewayCases(const std::string& PeerName);
inline std::string GatewayCaseName(const ::testing::TestParamInfo<TGatewayCase>& Info) { return Info.param.Name; }
inline std::ostream& operator<<(std::ostream& S, const TGatewayCase& C) { return S << C.Name; }

// What the servers behind the gateway hold beyond zeros in the tables no client writes:
// discrete inputs 1000-1015 in a pattern, input registers 500-509.
std::vector<uint8_t> SeededInputs();
std::vector<uint16_t> SeededInputRegisters();
void Seed(IPeerServer& Server);

struct TGatewayLine {
    // With a failed test, what the gateway printed that nobody took (its clients coming and
    // going) goes to standard error.
    ~TGatewayLine();
    // Starts `quelvan serve` on side B (seeded) unless Case's server is the peer's, which the
    // caller has started there and seeded; then the gateway on side A. False, with a gtest
    // failure, when either does not start.
    bool Start(const TGatewayCase& Case);

    TPacedModem Modem{DefaultLine};
    std::unique_ptr<test::TChildProgram> Serve, Gateway;
    uint16_t Port4 = 0, Port6 = 0;  // the gateway's on 127.0.0.1 and [::1]
};

}  // namespace quelvan::interop
