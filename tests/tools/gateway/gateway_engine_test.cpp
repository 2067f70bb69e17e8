// The engine's rules as the broker's side meets them: every write request
// gets its outcome, and --count ends a run whether the line is there or not.
#include "gateway_fixture.h"

namespace tavkon::testing {
namespace {

TEST_F(GatewayTest, AWriteThatWaitsForAReadThatKeepsFailingIsGivenUpWithItsReason)
{
    // Register 21 goes out with 16 and 22 to 24 from the "x" read, which
    // never succeeds here: the write must end, not hold its place for ever.
    StartBroker();
    StartSim({"--corrupt", "100%"});
    Watch();
    StartGateway({"--timeout", "300", "--retries", "0"});
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "offline"));
    Set(21, "{\"value\":5,\"id\":\"waits\"}");
    const QJsonObject result = WaitForResult(21, "waits");
    EXPECT_EQ(result["result"].toString(), "given up");
    EXPECT_FALSE(result["reason"].toString().isEmpty());
}

TEST_F(GatewayTest, CountEndsTheRunWhileTheLineCannotBeOpened)
{
    StartBroker();
    StartSim();
    sim_.Kill();  // nothing listens where the line goes now
    StartGateway({"--count", "2"});
    ASSERT_TRUE(gateway_->waitForFinished(20000)) << "two rounds without a line did not end the run";
    EXPECT_EQ(gateway_->exitCode(), 0);
    gateway_.reset();  // ended already: nothing for the teardown to stop
}

}  // namespace
}  // namespace tavkon::testing
