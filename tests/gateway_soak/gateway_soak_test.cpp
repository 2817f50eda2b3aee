// The gateway soak: Modbus TCP clients polling at once through one `quelvan gateway` process
// onto a virtual null-modem paced at 115200 baud, `quelvan serve` on its far end, while four
// more misbehave (soak_clients.h). Every request is answered, by a reply or by 0x0A or 0x0B,
// none is lost, none gets another's reply; well-behaved clients are never refused and all of
// them are served; the gateway's resident set stays flat and its counters add up.
//
// Sized by the environment (the CTest entries set it): QUELVAN_GATEWAY_SOAK_SECONDS (60),
// QUELVAN_GATEWAY_SOAK_CLIENTS (64 pollers), QUELVAN_GATEWAY_SOAK_TRICKLE_MS (1000: the slow
// client's pause between bytes).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "soak_clients.h"
#include "support/gateway_rig.h"

namespace quelvan::test {
namespace {

using TClock = std::chrono::steady_clock;

uint64_t Setting(const char* Name, uint64_t Default) {
    const char* text = std::getenv(Name);
    return text && *text ? std::strtoull(text, nullptr, 10) : Default;
}

// The line: standard timing and replies ended on their length, so that the gateway, not the
// frame-end gaps, is what the clients wait on. On this virtual line an occasional frame has a
// pause longer than t3.5 inside it (docs/performance.md, "The simulated line"); the second
// attempt covers that, so a 0x0B needs two broken frames in a row.
const std::vector<std::string> kLine{"--baud", "115200", "--line-timing", "standard"};

// The tool comes from the same build tree: under a sanitizer its allocator holds freed memory
// back for a while, so its resident set grows by design and is shown, not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Clients running on threads of their own; the main thread waits for them with a bound.
class TClientThreads {
public:
    TClientThreads(std::vector<std::unique_ptr<TSoakClient>>& Clients, const TSoakPlan& Plan) {
        for (auto& c : Clients)
            threads_.emplace_back([this, client = c.get(), &Plan] {
                client->Run(Plan);
                std::lock_guard<std::mutex> lock(mutex_);
                ++finished_;
                changed_.notify_all();
            });
    }
    ~TClientThreads() {
        for (std::thread& t : threads_) t.join();  // every client's own waits are bounded
    }
    // Waits up to Ms for all clients to finish; whether they have.
    bool WaitAll(int Ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return finished_ == threads_.size(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_ = 0;
    std::vector<std::thread> threads_;
};

TEST(GatewaySoak, ManyClientsOnOnePacedLine) {
    const uint64_t seconds = Setting("QUELVAN_GATEWAY_SOAK_SECONDS", 60);
    const auto pollers = static_cast<uint16_t>(std::clamp<uint64_t>(Setting("QUELVAN_GATEWAY_SOAK_CLIENTS", 64), 1, 120));
    TSoakPlan plan;
    plan.TrickleMs = static_cast<int>(Setting("QUELVAN_GATEWAY_SOAK_TRICKLE_MS", 1000));
    std::printf("gateway soak: %llu s, %u pollers, a flood of %zu, a byte every %d ms, half a header, hang-ups\n",
                static_cast<unsigned long long>(seconds), pollers, plan.FloodBurst, plan.TrickleMs);

    std::vector<std::string> serve = kLine;
    serve.insert(serve.end(), {"--holding", "0-999=0"});
    TGatewayRig rig(QUELVAN_TOOL, 115200, serve);
    std::vector<std::string> gateway = kLine;
    // --idle 0: the staller keeps its half frame for the whole run.
    gateway.insert(gateway.end(), {"--reply-end", "length", "--timeout", "500", "--retries", "2", "--unit", "1-16=1",
                                   "--idle", "0"});
    plan.Port = rig.StartGateway(gateway);

    auto clients = MakeSoakClients(pollers);
    const auto started = TClock::now();
    plan.Until = started + std::chrono::seconds(seconds);
    long baselineKiB = 0, peakKiB = 0;
    {
        TClientThreads threads(clients, plan);
        // The resident set is compared from the moment every client has been answered once
        // (the hang-ups: has connected): the connections are open and the queues filled.
        const auto allStarted = [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->Started(); });
        };
        while (!allStarted() && TClock::now() < started + std::chrono::seconds(60) && !threads.WaitAll(20)) {
        }
        ASSERT_TRUE(allStarted()) << "not every client was answered within 60 s";
        baselineKiB = rig.Gateway().ResidentKiB();
        std::printf("gateway soak: all clients under way after %.1f s; gateway resident %ld KiB\n",
                    std::chrono::duration<double>(TClock::now() - started).count(), baselineKiB);
        // The run, plus what the last requests can take.
        const auto bound = plan.Until + std::chrono::milliseconds(plan.ReplyTimeoutMs) + std::chrono::seconds(30);
        while (!threads.WaitAll(5000) && TClock::now() < bound) {
            const long kib = rig.Gateway().ResidentKiB();
            peakKiB = std::max(peakKiB, kib);
            std::printf("gateway soak: %.0f s, gateway resident %ld KiB\n",
                        std::chrono::duration<double>(TClock::now() - started).count(), kib);
            std::fflush(stdout);
        }
        EXPECT_TRUE(threads.WaitAll(0)) << "clients still running well past the end of the run";
    }
    const long endKiB = rig.Gateway().ResidentKiB();
    peakKiB = std::max(peakKiB, endKiB);
    const TGatewayRig::TGatewayEnd end = rig.StopGateway();

    TClientFigures polled;
    uint64_t fewest = UINT64_MAX;
    for (uint16_t i = 0; i < pollers; ++i) {
        const TClientFigures& f = clients[i]->Figures();
        polled.Rounds += f.Rounds;
        polled.Normal += f.Normal;
        polled.Refused += f.Refused;
        polled.NoReply += f.NoReply;
        polled.WorstReplyMs = std::max(polled.WorstReplyMs, f.WorstReplyMs);
        fewest = std::min(fewest, f.Rounds);
    }
    std::printf("gateway soak: %.1f s; pollers: %llu rounds (fewest %llu for one poller), %llu replies, %llu refused, "
                "%llu no reply, slowest round %llu ms\n",
                std::chrono::duration<double>(TClock::now() - started).count(),
                static_cast<unsigned long long>(polled.Rounds), static_cast<unsigned long long>(fewest),
                static_cast<unsigned long long>(polled.Normal), static_cast<unsigned long long>(polled.Refused),
                static_cast<unsigned long long>(polled.NoReply), static_cast<unsigned long long>(polled.WorstReplyMs));
    for (size_t i = pollers; i < clients.size(); ++i) {
        const TClientFigures& f = clients[i]->Figures();
        std::printf("  %s: %llu rounds, %llu replies, %llu refused, %llu no reply, slowest round %llu ms\n",
                    clients[i]->Name().c_str(), static_cast<unsigned long long>(f.Rounds),
                    static_cast<unsigned long long>(f.Normal), static_cast<unsigned long long>(f.Refused),
                    static_cast<unsigned long long>(f.NoReply), static_cast<unsigned long long>(f.WorstReplyMs));
        EXPECT_GT(f.Rounds, 0u) << clients[i]->Name() << " never got through a round";
    }
    std::printf("  gateway resident: %ld KiB once under way, %ld KiB at the end, %ld KiB at most\n", baselineKiB,
                endKiB, peakKiB);
    std::printf("  %s\n", end.Counters.c_str());

    for (const auto& c : clients)
        for (const std::string& f : c->Figures().Faults) ADD_FAILURE() << f;
    // Two requests at a time from each poller, 16 from the flood and one from the slow client
    // stay far below --queue 256: a poller refused means a limit counted wrong.
    EXPECT_EQ(polled.Refused, 0u);
    // A FIFO line serves every poller alike; one far behind the others was left waiting.
    EXPECT_GE(fewest * 4, polled.Rounds / pollers) << "a poller was served far less often than the rest";
    const uint64_t tolerance = std::max<uint64_t>(2, polled.Rounds * 2 / 500);
    EXPECT_LE(polled.NoReply, tolerance) << "0x0B among well-behaved clients";
    // The gateway grows by its connections' buffers while they are busy, not with time.
    if (!kSanitized) {
        EXPECT_LE(endKiB - baselineKiB, 8 * 1024) << "the gateway's resident set grew";
    }

    EXPECT_EQ(end.ExitCode, 0);
    ASSERT_FALSE(end.Counters.empty()) << "the gateway printed no counters at exit";
    const nlohmann::json counters = nlohmann::json::parse(end.Counters).at("counters");
    const nlohmann::json& total = counters.at("total");
    uint64_t fates = 0;
    for (const char* fate : {"replies", "exceptions", "timeouts", "refused", "broadcasts", "orphaned"})
        fates += total.at(fate).get<uint64_t>();
    EXPECT_EQ(total.at("requests").get<uint64_t>(), fates) << "requests without a fate";
    EXPECT_EQ(total.at("exceptions").get<uint64_t>(), 0u) << "every request is within the server's map";
    EXPECT_GT(total.at("orphaned").get<uint64_t>(), 0u) << "the hang-ups' replies came after they had gone";
    EXPECT_EQ(counters.at("malformed_streams").get<uint64_t>(), 0u);
}

}  // namespace
}  // namespace quelvan::test
