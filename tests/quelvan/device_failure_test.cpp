// A device call that fails, whichever call it is: opening reports it as an error with the
// system's reason and leaves nothing open; later on, the transaction in progress ends with
// no reply, the failure is shown once, and closing still works. Every call of each operation
// is failed in turn, on virtual time so that no time-out costs real waiting.

#include <gtest/gtest.h>

#include <string>

#include "quelvan/errors.h"
#include "support/connection_fixtures.h"
#include "support/frames.h"
#include "support/nested_cause.h"
#include "support/pump.h"
#include "support/shown_exceptions.h"

namespace quelvan {
namespace {

using platform::TFakeOp;

struct FailingOp {
    const char* Name;
    TFakeOp Op;
};
void PrintTo(const FailingOp& O, std::ostream* Out) { *Out << O.Name; }

const FailingOp Ops[] = {
    {"Open", TFakeOp::Open},           {"Configure", TFakeOp::Configure}, {"WaitForData", TFakeOp::WaitForData},
    {"BytesWaiting", TFakeOp::BytesWaiting}, {"Read", TFakeOp::Read},     {"Write", TFakeOp::Write},
};

class DeviceFailure : public ::testing::TestWithParam<std::tuple<FailingOp, TTransmissionMode>> {};

TEST_P(DeviceFailure, EveryFailingCallIsReportedCleanly) {
    const auto [failing, mode] = GetParam();
    constexpr uint32_t MaxCalls = 64;  // far more calls than one open and transaction make
    uint32_t nth = 1;
    for (; nth <= MaxCalls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " fails");
        test::TFakeClient f(mode);
        f.Line->UseVirtualTime();
        f.Line->SetOnWrite([&](const std::vector<uint8_t>&) {
            f.Line->QueueReceive(test::LineFrame(mode, {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}), 5);
        });
        f.Line->FailCall(failing.Op, nth, EIO);
        test::TShownExceptions shown;

        try {
            f.Connection.Open();
        } catch (const EQuelvanError& e) {
            test::ExpectNestedOSError(e, EIO, "/dev/fake");
            EXPECT_FALSE(f.Connection.Active());
            EXPECT_FALSE(f.Line->IsOpen());
            continue;
        }
        f.Client.ReadHoldingRegisters(0x10, 2);
        ASSERT_TRUE(test::PumpUntil([&] { return f.Log.Count() == 1; }));
        const bool failed = f.Line->Calls(failing.Op) >= nth;
        if (failed) {
            EXPECT_EQ(f.Log.Last().Info.Reply, rkNoReply);
            ASSERT_TRUE(test::PumpUntil([&] { return !shown.Messages().empty(); }));
            EXPECT_NE(shown.Messages()[0].find("/dev/fake"), std::string::npos) << shown.Messages()[0];
        } else {
            EXPECT_EQ(f.Log.Last().Info.Reply, rkNormalReply);
        }
        f.Connection.Close();
        EXPECT_LE(shown.Messages().size(), 1u);
        EXPECT_FALSE(f.Line->IsOpen());
        EXPECT_EQ(f.Line->Opens(), f.Line->Closes());
        if (!failed) break;  // every call of the operation has had its turn
    }
    EXPECT_LE(nth, MaxCalls) << "the operation kept being called";
}

// A port that fails while the line is being prepared, before any request, is reported then,
// not at a request that may be long in coming.
TEST(DeviceFailureBeforeAnyRequest, IsReportedAtOnce) {
    test::TFakeClient f(tmRTU);
    f.Line->FailCall(TFakeOp::WaitForData, 1, EIO);
    test::TShownExceptions shown;
    f.Connection.Open();
    ASSERT_TRUE(test::PumpUntil([&] { return !shown.Messages().empty(); }));
    EXPECT_NE(shown.Messages()[0].find("/dev/fake"), std::string::npos) << shown.Messages()[0];
    EXPECT_EQ(f.Log.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DeviceFailure, ::testing::Combine(::testing::ValuesIn(Ops), ::testing::Values(tmRTU, tmASCII)),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + (std::get<1>(Info.param) == tmRTU ? "RTU" : "ASCII");
    });

}  // namespace
}  // namespace quelvan
