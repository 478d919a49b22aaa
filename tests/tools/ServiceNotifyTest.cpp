/*
 * Runs ServiceNotify on simulated time and compares the exact messages it sends, then checks how
 * SystemdChannel reads the environment. The fixture's channel appends each message to sent, and
 * Take empties that list, so every expectation covers only what came since the last one. Status
 * changes are posted to the simulation and fall between the steps of Advance.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ServiceNotify.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro::krt {
namespace {

struct ServiceNotifyTest : testing::Test {
  std::vector<std::string> Take() { return std::exchange(sent, {}); }

  SimPlatform sim;
  std::vector<std::string> sent;
  std::string status = "0 devices bound";
  NotifyChannel channel{[this](const std::string& state) { sent.push_back(state); }, 0};
};

TEST_F(ServiceNotifyTest, TellsReadyThenTheStatusOnceASecondWhenItChangedThenStopping) {
  // Not a whole number of seconds, so the first ping, at 2500 ms, falls between two status checks
  // and shows up alone.
  channel.watchdogMs = 2500;
  ServiceNotify notify(sim, channel, [this] { return status; });
  sim.Advance(10000);
  EXPECT_EQ(Take(), std::vector<std::string>{}) << "nothing before it is ready";
  notify.Ready();
  EXPECT_EQ(Take(), std::vector<std::string>{"READY=1\nSTATUS=0 devices bound"});
  sim.Post([this] { status = "1 devices bound"; }, 300);
  sim.Post([this] { status = "2 devices bound"; }, 600);
  sim.Advance(999);
  EXPECT_EQ(Take(), std::vector<std::string>{});
  sim.Advance(1);
  // The change at 300 ms is never sent: only the status current at the 1000 ms check counts.
  EXPECT_EQ(Take(), std::vector<std::string>{"STATUS=2 devices bound"});
  sim.Advance(1500);
  EXPECT_EQ(Take(), std::vector<std::string>{"WATCHDOG=1"});  // unchanged: no status
  sim.Advance(2500);
  EXPECT_EQ(Take(), std::vector<std::string>{"WATCHDOG=1"});
  notify.Stopping();
  EXPECT_EQ(Take(), std::vector<std::string>{"STOPPING=1"});
  // An equal count after another minute shows that no timer is left running, which an empty sent
  // list alone would not prove.
  const uint64_t woken = sim.EntriesRun();
  sim.Advance(60000);
  EXPECT_EQ(sim.EntriesRun(), woken);
  EXPECT_EQ(Take(), std::vector<std::string>{});
}

TEST_F(ServiceNotifyTest, OutsideSystemdNoTimerRuns) {
  ServiceNotify notify(sim, std::nullopt, [this] { return status; });
  notify.Ready();
  const uint64_t woken = sim.EntriesRun();
  sim.Advance(60000);
  notify.Stopping();
  EXPECT_EQ(sim.EntriesRun(), woken);
}

// The channel is there only with NOTIFY_SOCKET; the watchdog is pinged every half of its
// interval.
TEST(SystemdChannel, FollowsTheEnvironmentTheServiceManagerSets) {
  // The test process may itself have inherited these variables, so both are cleared first.
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  EXPECT_FALSE(SystemdChannel());
  setenv("NOTIFY_SOCKET", "/run/nowhere/notify", 1);
  // ASSERT, since the next lines dereference the optional.
  ASSERT_TRUE(SystemdChannel());
  EXPECT_EQ(SystemdChannel()->watchdogMs, 0);
  // In microseconds: 20000000 is 20 s, and half of that is 10000 ms.
  setenv("WATCHDOG_USEC", "20000000", 1);
  EXPECT_EQ(SystemdChannel()->watchdogMs, 10000);
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
}

}  // namespace
}  // namespace kalvoro::krt
