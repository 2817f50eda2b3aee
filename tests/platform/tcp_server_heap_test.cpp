// What a connection's input costs the heap while the main thread has not taken it (a gateway
// whose output blocks, a busy handler): about the bytes it carries, so that the input backlog's
// limit, which counts bytes, bounds the memory too. A peer that sends one byte at a time used
// to cost a whole 16 KiB read buffer per byte, hundreds of megabytes within seconds.

#include <malloc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/tcp_server.h"
#include "support/mbap_client.h"
#include "support/pump.h"

namespace quelvan::platform {
namespace {

// Bytes waiting in the kernel for the thread to read, on the established connection whose
// local port is Port (IPv4 loopback); none when there is no such connection.
size_t UnreadBytes(uint16_t Port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "01" || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != Port) continue;
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return 0;
}

TEST(TcpServerHeap, ReadsWaitingForTheMainThreadCostAboutWhatTheyCarry) {
    size_t reads = 0, bytes = 0;
    TTcpServerEvents events;
    events.OnReceive = [&](TTcpConnectionId, const uint8_t*, size_t Count) {
        ++reads;
        bytes += Count;
    };
    TTcpServer server(events);
    server.Listen("127.0.0.1:0");
    server.Start();
    const std::string& address = server.ListeningAddresses()[0];
    const auto port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    test::TMbapClient client("127.0.0.1", port);
    ASSERT_TRUE(client.Connected());

    // The main thread takes nothing meanwhile: each byte, read on its own, waits in the heap.
    constexpr size_t kBytes = 500;
    const size_t before = mallinfo2().uordblks;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < kBytes; ++i) {
        ASSERT_TRUE(client.SendRaw({0}));
        while (UnreadBytes(port) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    ASSERT_EQ(UnreadBytes(port), 0u) << "the thread did not read what was sent";
    const size_t waiting = mallinfo2().uordblks - before;

    ASSERT_TRUE(test::PumpUntil([&] { return bytes == kBytes; }));
    EXPECT_LT(waiting / reads, 1024u) << waiting << " bytes of heap for " << reads << " reads of " << kBytes
                                      << " bytes in all";
}

}  // namespace
}  // namespace quelvan::platform
