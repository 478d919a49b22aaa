/*
 * Checks the simulated platform's timers, posted events, clock and random numbers without real
 * waiting. Handlers append a name and the virtual time to a log, and Advance or Wait moves the
 * clock while running whatever falls due on the way. Comparing the whole log therefore checks both
 * the order and the exact millisecond of each firing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

// A SimPlatform and a log of what fired, as "name@ms".
class SimTimerTest : public testing::Test {
 protected:
  // The timer comes back disabled, so a test has to call SetEnabled(true) to begin its first wait.
  // The name is captured by value because the handler outlives this call.
  std::unique_ptr<Timer> MakeTimer(const std::string& name, int intervalMs) {
    auto timer = sim_.CreateTimer();
    timer->SetInterval(intervalMs);
    timer->OnTimer = [this, name] { Note(name); };
    return timer;
  }
  void Note(const std::string& what) {
    fired_.push_back(what + "@" + std::to_string(sim_.ElapsedMs()));
  }

  SimPlatform sim_;
  std::vector<std::string> fired_;
};

TEST_F(SimTimerTest, TimersDueTogetherFireInTheOrderTheirWaitsBegan) {
  auto a = MakeTimer("a", 100);
  auto b = MakeTimer("b", 100);
  auto c = MakeTimer("c", 50);
  a->SetEnabled(true);
  b->SetEnabled(true);
  c->SetEnabled(true);
  sim_.Advance(100);
  // c's second wait began at 50, after a's and b's.
  EXPECT_EQ(fired_, (std::vector<std::string>{"c@50", "a@100", "b@100", "c@100"}));
}

TEST_F(SimTimerTest, FiresAtTheDeadlineNotBeforeAndKeepsFiring) {
  auto t = MakeTimer("t", 110);
  t->SetEnabled(true);
  sim_.Advance(109);
  EXPECT_TRUE(fired_.empty());
  sim_.Advance(1);
  EXPECT_EQ(fired_, std::vector<std::string>{"t@110"});
  sim_.Advance(10'000);
  // The clock now stands at 110 + 10000 = 10110 ms. Dividing by 110 gives 91 whole intervals, the
  // last ending at 91 * 110 = 10010.
  ASSERT_EQ(fired_.size(), 10'110u / 110);
  EXPECT_EQ(fired_.back(), "t@10010");
}

TEST_F(SimTimerTest, WaitBeginsAnewOnlyWhenTheTimerIsRestarted) {
  struct Case {
    const char* name;
    std::function<void(Timer&)> at60;
    const char* firstFire;
  };
  // Each action comes 60 ms into a 100 ms wait. Enabling an enabled timer leaves the deadline at
  // 100, while Restart and SetInterval begin a new wait at 60, even if the interval is unchanged:
  // 60 + 100 = 160 and 60 + 30 = 90.
  const Case cases[] = {
      {"enable again", [](Timer& t) { t.SetEnabled(true); }, "t@100"},
      {"restart", [](Timer& t) { t.Restart(); }, "t@160"},
      {"same interval", [](Timer& t) { t.SetInterval(100); }, "t@160"},
      {"shorter interval", [](Timer& t) { t.SetInterval(30); }, "t@90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    std::vector<std::string> fired;
    auto t = sim.CreateTimer();
    t->SetInterval(100);
    t->OnTimer = [&] { fired.push_back("t@" + std::to_string(sim.ElapsedMs())); };
    t->SetEnabled(true);
    sim.Advance(60);
    c.at60(*t);
    sim.Advance(200);
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front(), c.firstFire);
  }
}

TEST_F(SimTimerTest, IntervalOfADisabledTimerDoesNotStartIt) {
  auto t = MakeTimer("t", 100);
  t->SetInterval(10);
  sim_.Advance(1000);
  EXPECT_FALSE(t->Enabled());
  EXPECT_EQ(t->Interval(), 10);
  EXPECT_TRUE(fired_.empty());
}

TEST_F(SimTimerTest, HandlerThatStopsItsTimerFiresOnce) {
  auto t = MakeTimer("t", 20);
  t->OnTimer = [&] {
    Note("t");
    t->SetEnabled(false);
  };
  t->SetEnabled(true);
  sim_.Advance(1000);
  EXPECT_EQ(fired_, std::vector<std::string>{"t@20"});
}

TEST_F(SimTimerTest, HandlerMayRestartItsTimerWithAnotherInterval) {
  auto t = MakeTimer("t", 20);
  t->OnTimer = [&] {
    Note("t");
    // Setting the interval inside the handler starts the next wait at the firing time: 20 + 50 =
    // 70, then 70 + 50 = 120.
    t->SetInterval(50);
  };
  t->SetEnabled(true);
  sim_.Advance(120);
  EXPECT_EQ(fired_, (std::vector<std::string>{"t@20", "t@70", "t@120"}));
}

TEST_F(SimTimerTest, DestroyedTimerNeverFires) {
  auto t = MakeTimer("t", 10);
  t->SetEnabled(true);
  t.reset();
  sim_.Advance(100);
  EXPECT_TRUE(fired_.empty());
}

TEST_F(SimTimerTest, WaitInsideAHandlerFiresWhatFallsDueMeanwhile) {
  auto fast = MakeTimer("fast", 10);
  auto slow = MakeTimer("slow", 25);
  slow->OnTimer = [&] {
    Note("slow");
    // Stopped before the nested wait; otherwise slow would be due again at 50, inside it.
    slow->SetEnabled(false);
    // Runs the queue from within a handler: the clock goes from 25 to 55 and fast fires at 30, 40
    // and 50 on the way. The outer Advance was to end at 40, but time does not go back, so it
    // finishes at 55.
    sim_.Wait(30);
    Note("waited");
  };
  fast->SetEnabled(true);
  slow->SetEnabled(true);
  sim_.Advance(40);
  EXPECT_EQ(fired_, (std::vector<std::string>{"fast@10", "fast@20", "slow@25", "fast@30", "fast@40",
                                              "fast@50", "waited@55"}));
  EXPECT_EQ(sim_.ElapsedMs(), 55);
}

TEST_F(SimTimerTest, PostedEventsRunByDueTimeThenPostingOrder) {
  sim_.Post([&] { Note("a"); }, 10);
  sim_.Post([&] { Note("b"); });
  sim_.Post(
      [&] {
        Note("c");
        // Posted without a delay while the clock is at 10, so it is due at once and runs within
        // the same Advance, after what was already queued for 10.
        sim_.Post([&] { Note("posted by c"); });
      },
      10);
  const auto dropped = sim_.Post([&] { Note("cancelled"); }, 5);
  sim_.Cancel(dropped);
  sim_.Advance(10);
  EXPECT_EQ(fired_, (std::vector<std::string>{"b@0", "a@10", "c@10", "posted by c@10"}));
}

TEST(SimPlatformTest, ClockFollowsVirtualTime) {
  SimPlatform sim(1, 45000.5);
  sim.Advance(1500);
  sim.Wait(500);
  EXPECT_EQ(sim.TickMs(), 2000u);
  // 1500 + 500 ms are 2 seconds, or 2 / 86400 of a day, added to the starting value.
  EXPECT_DOUBLE_EQ(sim.Now(), 45000.5 + 2.0 / 86'400);
  EXPECT_EQ(SimPlatform::DefaultStart(), *EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}));
}

TEST(SimPlatformTest, SameSeedGivesTheSameNumbersWithinBounds) {
  SimPlatform one(7), two(7), other(8);
  std::vector<int> a, b, c;
  for (int i = 0; i < 50; ++i) {
    a.push_back(one.Random(1, 250));
    b.push_back(two.Random(1, 250));
    c.push_back(other.Random(1, 250));
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (int v : a) {
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 250);
  }
}

}  // namespace
}  // namespace kalvoro
