/*
 * Starts the three quelvan processes of a gateway road and reads their printed lines to learn the
 * ports. The constructor starts the cable, then the server on the cable's second port.
 * StartGateway puts a gateway on the first port and reads its TCP port from its JSON "listening"
 * line. StopGateway ends that gateway, so a rig can run one gateway after another. Each start wait
 * is bounded by kStartMs and fails with std::runtime_error.
 */
#include "gateway_rig.h"

#include <cstdlib>
#include <stdexcept>

namespace quelvan::test {

namespace {
// The matched line is returned whole; callers use it as a device path or parse a port out of it.
std::string Expect(TChildProgram& Program, const std::string& Text, const std::string& What) {
    std::optional<std::string> line = Program.WaitForLine(Text, TGatewayRig::kStartMs);
    if (!line) throw std::runtime_error(What + " did not start (no line with \"" + Text + "\")");
    return *line;
}
}  // namespace

TGatewayRig::TGatewayRig(std::string Tool, uint32_t Pace, const std::vector<std::string>& ServeOptions)
    : tool_(std::move(Tool)) {
    std::vector<std::string> cable{tool_, "null-modem"};
    if (Pace > 0) cable.insert(cable.end(), {"--pace", std::to_string(Pace)});
    cable_ = std::make_unique<TChildProgram>(cable);
    // The cable prints its two port paths as lines holding a '/'. The first becomes the gateway's
    // end, the second the server's.
    portA_ = Expect(*cable_, "/", "quelvan null-modem");
    portB_ = Expect(*cable_, "/", "quelvan null-modem");
    std::vector<std::string> serve{tool_, "serve", "-p", portB_};
    serve.insert(serve.end(), ServeOptions.begin(), ServeOptions.end());
    server_ = std::make_unique<TChildProgram>(serve);
    Expect(*server_, "serving address", "quelvan serve");
}

// The gateway and the server are released before the cable whose ports they use.
TGatewayRig::~TGatewayRig() {
    gateway_.reset();
    server_.reset();
    cable_.reset();
}

uint16_t TGatewayRig::StartGateway(const std::vector<std::string>& Options) {
    std::vector<std::string> args{tool_, "gateway", "-p", portA_, "--listen", "127.0.0.1:0", "--json"};
    args.insert(args.end(), Options.begin(), Options.end());
    gateway_ = std::make_unique<TChildProgram>(args);
    const std::string line = Expect(*gateway_, "\"listening\"", "quelvan gateway");
    const std::string host = "\"127.0.0.1:";
    const size_t at = line.find(host);
    const long port = at == std::string::npos ? 0 : std::strtol(line.c_str() + at + host.size(), nullptr, 10);
    if (port <= 0 || port > 65535) throw std::runtime_error("no port in the gateway's line: " + line);
    return static_cast<uint16_t>(port);
}

TGatewayRig::TGatewayEnd TGatewayRig::StopGateway() {
    TGatewayEnd end;
    if (!gateway_) return end;
    end.ExitCode = gateway_->Stop();
    // Looked for with a zero wait, after Stop has returned; empty when the gateway printed no such
    // line.
    end.Counters = gateway_->WaitForLine("\"counters at exit\"", 0).value_or("");
    gateway_.reset();
    return end;
}

}  // namespace quelvan::test
