// The soak: several clients on one connection and three servers on the other end of a
// virtual null-modem whose relay misbehaves in random phases, in RTU and ASCII lanes at once.
// Checks that every transaction gets exactly one event with an outcome that fits what
// crossed the line, that IDs are consecutive, that values read back are values written,
// that nothing stays queued, and that the heap does not grow from round to round.
//
// Sized by the environment (the CTest entries set it): QUELVAN_SOAK_TRANSACTIONS (total),
// QUELVAN_SOAK_ROUNDS, QUELVAN_SOAK_RTU_LANES, QUELVAN_SOAK_ASCII_LANES,
// QUELVAN_SOAK_RTU_PERCENT (the RTU lanes' share of the transactions, default 40),
// QUELVAN_SOAK_FAST_LANES (RTU lanes in fast mode, beside the others, sharing the RTU lanes'
// transactions; default 2), QUELVAN_SOAK_NETWORK_LANES (RTU lanes whose client reaches the
// line through ser2net, and then the first ASCII lane too; default 2 where ser2net is
// installed), and
// QUELVAN_SOAK_SEED to repeat a run's random draws (the seed is printed; the threads' timing
// still varies from run to run).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "live_allocations.h"
#include "quelvan/platform/application.h"
#include "soak_lane.h"
#include "support/pump.h"
#include "support/resident_set.h"
#include "support/shown_exceptions.h"

namespace quelvan::test {
namespace {

uint64_t Setting(const char* Name, uint64_t Default) {
    const char* text = std::getenv(Name);
    return text && *text ? std::strtoull(text, nullptr, 10) : Default;
}

struct TSoakSettings {
    uint64_t Transactions = Setting("QUELVAN_SOAK_TRANSACTIONS", 2000);
    uint64_t Rounds = std::max<uint64_t>(2, Setting("QUELVAN_SOAK_ROUNDS", 4));
    uint64_t RtuLanes = std::max<uint64_t>(1, Setting("QUELVAN_SOAK_RTU_LANES", 6));
    uint64_t AsciiLanes = std::max<uint64_t>(1, Setting("QUELVAN_SOAK_ASCII_LANES", 4));
    uint64_t RtuPercent = std::min<uint64_t>(100, Setting("QUELVAN_SOAK_RTU_PERCENT", 40));
    uint64_t FastLanes = Setting("QUELVAN_SOAK_FAST_LANES", 2);
    // Lanes whose client reaches the line through ser2net: that many of the RTU lanes and,
    // with any, the first ASCII lane.
    uint64_t NetworkLanes = TSer2netProcess::Available() ? Setting("QUELVAN_SOAK_NETWORK_LANES", 2) : 0;
    uint64_t Seed = Setting("QUELVAN_SOAK_SEED", std::random_device{}());
};


void Report(const char* Mode, const TSoakFigures& F) {
    std::printf("soak %s: %llu transactions with events, %llu broadcasts\n", Mode,
                static_cast<unsigned long long>(F.Transactions), static_cast<unsigned long long>(F.Broadcasts));
    std::printf("  by command:");
    for (int c = 0; c < 256; ++c)
        if (F.ByCommand[c]) std::printf(" 0x%02X=%llu", c, static_cast<unsigned long long>(F.ByCommand[c]));
    std::printf("\n  outcomes: normal %llu, exception %llu, no reply %llu, unmatched %llu; attempts %llu;"
                " refused by design %llu, to no server %llu\n",
                static_cast<unsigned long long>(F.Outcomes[rkNormalReply]),
                static_cast<unsigned long long>(F.Outcomes[rkExceptionReply]),
                static_cast<unsigned long long>(F.Outcomes[rkNoReply]),
                static_cast<unsigned long long>(F.Outcomes[rkUnmatchedReply]),
                static_cast<unsigned long long>(F.Attempts), static_cast<unsigned long long>(F.Refused),
                static_cast<unsigned long long>(F.NoServer));
    for (auto [name, c] : {std::pair{"to servers", &F.ToServer}, std::pair{"to clients", &F.ToClient}})
        std::printf("  line %s: %llu bytes sent, %llu dropped, %llu corrupted, %llu echoed, %llu injected, "
                    "%llu writes\n",
                    name, static_cast<unsigned long long>(c->Received), static_cast<unsigned long long>(c->Dropped),
                    static_cast<unsigned long long>(c->Corrupted), static_cast<unsigned long long>(c->Echoed),
                    static_cast<unsigned long long>(c->Injected), static_cast<unsigned long long>(c->Writes));
    std::printf("  %llu fault phases (%llu echoing), %llu injections; %llu items read back at the end\n",
                static_cast<unsigned long long>(F.Phases), static_cast<unsigned long long>(F.EchoPhases),
                static_cast<unsigned long long>(F.Injections), static_cast<unsigned long long>(F.ItemsVerified));
    std::printf("  not from the server: %llu outcomes decided by a late echo of the request, %llu by a damaged "
                "frame whose checksum held; %llu damaged requests handled by a server (%llu item writes)\n",
                static_cast<unsigned long long>(F.LateEchoes), static_cast<unsigned long long>(F.Unauthentic),
                static_cast<unsigned long long>(F.StrayRequests), static_cast<unsigned long long>(F.StrayWrites));
}

bool AllIdle(const std::vector<std::unique_ptr<TSoakLane>>& Lanes) {
    for (const auto& l : Lanes)
        if (!l->Idle()) return false;
    return true;
}

TEST(Soak, ClientsAndServersOnAFaultyLine) {
    const TSoakSettings s;
    std::printf("soak: seed %llu (QUELVAN_SOAK_SEED=%llu repeats the draws), %llu transactions, %llu rounds, "
                "%llu RTU, %llu RTU fast and %llu ASCII lanes (%llu RTU and %d ASCII through ser2net)\n",
                static_cast<unsigned long long>(s.Seed), static_cast<unsigned long long>(s.Seed),
                static_cast<unsigned long long>(s.Transactions), static_cast<unsigned long long>(s.Rounds),
                static_cast<unsigned long long>(s.RtuLanes), static_cast<unsigned long long>(s.FastLanes),
                static_cast<unsigned long long>(s.AsciiLanes),
                static_cast<unsigned long long>(std::min(s.NetworkLanes, s.RtuLanes)), s.NetworkLanes > 0 ? 1 : 0);
    std::fflush(stdout);
    TShownExceptions shown;

    // RTU waits a silent gap at the end of every frame, ASCII does not: RTU lanes get fewer
    // transactions each, so that both modes take about as long. Fast lanes count as RTU lanes.
    std::vector<std::unique_ptr<TSoakLane>> lanes;
    std::vector<uint64_t> perRound;
    const uint64_t rtuTotal = s.Transactions * s.RtuPercent / 100;
    const uint64_t rtuLanes = s.RtuLanes + s.FastLanes;
    for (uint64_t i = 0; i < rtuLanes + s.AsciiLanes; ++i) {
        TLaneOptions o;
        o.Mode = i < rtuLanes ? tmRTU : tmASCII;
        o.Fast = i >= s.RtuLanes && i < rtuLanes;
        o.Seed = s.Seed + i;
        o.ReceiveTimeout = o.Mode == tmRTU ? 120 : 80;
        o.Network = i < std::min(s.NetworkLanes, s.RtuLanes) || (s.NetworkLanes > 0 && i == rtuLanes);
        // The frame-end gap of a network line is 50 ms at the least.
        if (o.Network) o.ReceiveTimeout = 250;
        lanes.push_back(std::make_unique<TSoakLane>(o));
        const uint64_t share = o.Mode == tmRTU ? rtuTotal / rtuLanes : (s.Transactions - rtuTotal) / s.AsciiLanes;
        perRound.push_back(std::max<uint64_t>(1, share / s.Rounds));
    }
    for (auto& l : lanes) l->Open();

    // The heap is compared from the first round after which every lane has sent enough to fill
    // what the checks remember of the line; from then on it must stay flat.
    constexpr uint64_t kWarmUp = 48;
    const auto started = std::chrono::steady_clock::now();
    std::optional<int64_t> baseline;
    uint64_t sinceBaseline = 0, done = 0;
    for (uint64_t round = 0; round < s.Rounds; ++round) {
        uint64_t issued = 0;
        for (size_t i = 0; i < lanes.size(); ++i) {
            lanes[i]->Run(static_cast<uint32_t>(perRound[i]));
            issued += perRound[i];
        }
        // Generous: a transaction never takes more than its attempts' time-outs, and lanes
        // run side by side.
        const int bound = static_cast<int>(std::max<uint64_t>(300000, issued * 500));
        ASSERT_TRUE(PumpUntil([&] { return AllIdle(lanes); }, bound)) << "round " << round << " did not finish";
        for (auto& l : lanes) EXPECT_EQ(l->PendingCount(), 0) << "round " << round;
        const int64_t live = LiveAllocations();
        if (baseline) sinceBaseline += issued;
        done += *std::min_element(perRound.begin(), perRound.end());
        if (!baseline && done >= kWarmUp) baseline = live;
        std::printf("soak: round %llu done after %.1f s: %lld live heap blocks, %ld KiB resident\n",
                    static_cast<unsigned long long>(round + 1),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                    static_cast<long long>(live), test::ResidentKiB());
        std::fflush(stdout);
    }
    const int64_t growth = baseline ? LiveAllocations() - *baseline : 0;

    for (auto& l : lanes) l->Verify();
    ASSERT_TRUE(PumpUntil([&] { return AllIdle(lanes); }, 300000)) << "reading back did not finish";

    TSoakFigures rtu, fast, ascii;
    uint64_t failures = 0;
    for (auto& l : lanes) {
        (l->Mode() == tmASCII ? ascii : l->Fast() ? fast : rtu).Add(l->Figures());
        failures += l->FailureCount();
        for (const std::string& f : l->Failures()) ADD_FAILURE() << f;
    }
    Report("RTU", rtu);
    if (s.FastLanes > 0) Report("RTU fast", fast);
    Report("ASCII", ascii);
    for (auto& l : lanes)
        for (const std::string& note : l->Notes()) std::printf("  not from the server: %s\n", note.c_str());
    std::printf("soak: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(failures, 0u) << "seed " << s.Seed;
    // A leak of even one block per fiftieth transaction would pass this bound many times over.
    // The rig's own records are allowed for: the oracle keeps every stray write a damaged
    // request made (one block each at most), and a burst of them can come late in a run.
    if (!baseline || sinceBaseline == 0) std::printf("soak: too short to compare the heap between rounds\n");
    const uint64_t strayWrites = rtu.StrayWrites + fast.StrayWrites + ascii.StrayWrites;
    EXPECT_LE(growth, static_cast<int64_t>(200 + sinceBaseline / 50 + strayWrites))
        << "live heap blocks grew by " << growth << " over " << sinceBaseline << " transactions ("
        << strayWrites << " stray writes recorded)";
    for (const std::string& e : shown.Messages()) ADD_FAILURE() << "exception shown: " << e;
}

}  // namespace
}  // namespace quelvan::test
