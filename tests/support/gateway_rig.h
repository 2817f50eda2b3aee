#pragma once
// The road from Modbus TCP to a serial server, in processes of the quelvan tool: a virtual
// null-modem (`null-modem [--pace BAUD]`), `serve` on its second port, and `gateway` on its
// first, listening on 127.0.0.1 at a port the system picks. For soaks and benchmarks, which
// measure the gateway as it is deployed: a process of its own. Loopback only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_program.h"

namespace quelvan::test {

class TGatewayRig {
public:
    static constexpr int kStartMs = 20000;

    // Tool: the quelvan program; Pace: the cable's baud rate, 0 for unpaced. Raises
    // std::runtime_error when the cable or the server does not start within kStartMs.
    TGatewayRig(std::string Tool, uint32_t Pace, const std::vector<std::string>& ServeOptions);
    ~TGatewayRig();

    // The gateway's end of the cable, free for a direct client while no gateway runs.
    const std::string& LinePort() const { return portA_; }

    // Starts `gateway -p LinePort() --listen 127.0.0.1:0 --json Options...` and returns the
    // TCP port it listens on. One gateway at a time.
    uint16_t StartGateway(const std::vector<std::string>& Options);
    TChildProgram& Gateway() { return *gateway_; }
    // Stops the gateway (SIGTERM) and returns its exit code and its "counters at exit" line.
    struct TGatewayEnd {
        int ExitCode = -1;
        std::string Counters;  // one JSON object; empty when it printed none
    };
    TGatewayEnd StopGateway();

private:
    std::string tool_;
    std::string portA_, portB_;
    std::unique_ptr<TChildProgram> cable_, server_, gateway_;
};

}  // namespace quelvan::test
