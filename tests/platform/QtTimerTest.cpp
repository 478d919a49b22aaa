#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "platform/qt/QtPlatform.h"
#include "protocol/DateTime.h"

namespace kalvoro {
namespace {

TEST(QtTimerTest, FiresWhileEnabledAndKeepsItsSettings) {
  QtPlatform platform;
  auto timer = platform.CreateTimer();
  EXPECT_FALSE(timer->Enabled());
  int fired = 0;
  timer->OnTimer = [&] { ++fired; };
  timer->SetInterval(5);
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_TRUE(RunUntil([&] { return fired >= 2; }));

  timer->Restart();
  timer->SetInterval(7);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 7);
  timer->SetEnabled(false);
  const int stoppedAt = fired;
  RunFor(50);
  EXPECT_EQ(fired, stoppedAt);
}

TEST(QtTimerTest, HandlerThatStopsItsTimerFiresOnce) {
  QtPlatform platform;
  auto timer = platform.CreateTimer();
  int fired = 0;
  timer->OnTimer = [&] {
    ++fired;
    timer->SetEnabled(false);
  };
  timer->SetInterval(1);
  timer->SetEnabled(true);
  EXPECT_TRUE(RunUntil([&] { return fired > 0; }));
  RunFor(50);
  EXPECT_EQ(fired, 1);
}

// The platform's timers share one queue: those due together fire by deadline, ties in the order
// their waits began; a timer stopped or destroyed by an earlier handler of the same pass does not
// fire; and a wait of zero started in a handler waits for a later pass, so a timer that keeps a
// zero interval fires once a pass and never holds the loop.
TEST(QtTimerTest, DueTimersFireInOrderOfDeadlineThenStart) {
  QtPlatform platform;
  std::vector<std::string> fired;
  std::vector<std::unique_ptr<Timer>> timers;
  const std::pair<const char*, int> waits[] = {{"late", 3}, {"first", 0}, {"second", 0}};
  for (const auto& [name, ms] : waits) {
    timers.push_back(platform.CreateTimer());
    timers.back()->SetInterval(ms);
    timers.back()->OnTimer = [&fired, &timers, n = std::string(name), i = timers.size() - 1] {
      fired.push_back(n);
      timers[i]->SetEnabled(false);
    };
  }
  // Destroyed by the first handler before its turn, though due in the same pass.
  auto doomed = platform.CreateTimer();
  doomed->SetInterval(0);
  doomed->OnTimer = [&] { fired.push_back("doomed"); };
  for (auto& t : timers) t->SetEnabled(true);
  doomed->SetEnabled(true);
  timers[1]->OnTimer = [&] {
    fired.push_back("first");
    timers[1]->SetEnabled(false);
    doomed.reset();
  };
  ASSERT_TRUE(RunUntil([&] { return fired.size() >= 3; }));
  RunFor(20);
  EXPECT_EQ(fired, (std::vector<std::string>{"first", "second", "late"}));
}

TEST(QtTimerTest, AZeroIntervalTimerFiresOncePerPass) {
  QtPlatform platform;
  auto zero = platform.CreateTimer();
  int passes = 0;
  zero->SetInterval(0);
  zero->OnTimer = [&] { ++passes; };
  zero->SetEnabled(true);
  bool posted = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { posted = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(RunUntil([&] { return posted && passes >= 2; }));
  zero->SetEnabled(false);
}

// A pass fires due timers for a few milliseconds at most; the rest follow in order on the next
// passes, and what the loop has for other work goes in between.
TEST(QtTimerTest, APassLeavesTheRestOfTheDueTimersToTheNext) {
  QtPlatform platform;
  std::vector<int> order;
  std::vector<std::unique_ptr<Timer>> timers;
  bool posted = false;
  size_t postedAfter = 0;
  for (int i = 0; i < 10; ++i) {
    timers.push_back(platform.CreateTimer());
    timers.back()->SetInterval(0);
    timers.back()->OnTimer = [&, i] {
      order.push_back(i);
      timers[static_cast<size_t>(i)]->SetEnabled(false);
      if (i == 0) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { posted = true, postedAfter = order.size(); },
            Qt::QueuedConnection);
      }
      const auto busy = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < busy) {
      }
    };
  }
  for (auto& t : timers) t->SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return order.size() == 10 && posted; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_LT(postedAfter, 10U);
}

TEST(QtTimerTest, ATimerMayOutliveItsPlatform) {
  auto platform = std::make_unique<QtPlatform>();
  auto timer = platform->CreateTimer();
  timer->SetInterval(1);
  timer->SetEnabled(true);
  platform.reset();
  RunFor(10);
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  timer.reset();
}

TEST(QtPlatformTest, WaitDispatchesEvents) {
  QtPlatform platform;
  auto timer = platform.CreateTimer();
  int fired = 0;
  timer->OnTimer = [&] { ++fired; };
  timer->SetInterval(1);
  timer->SetEnabled(true);
  const uint32_t before = platform.TickMs();
  // Generous: the timer fires long before, however loaded the machine.
  while (fired == 0 && platform.TickMs() - before < 5000) {
    platform.Wait(20);
  }
  EXPECT_GT(fired, 0);
}

TEST(QtPlatformTest, NowIsTheLocalWallClock) {
  QtPlatform platform;
  const QDateTime expected = QDateTime::currentDateTime();
  const DateTimeFields now = DecodeDateTime(platform.Now());
  const QDateTime got(QDate(now.year, now.month, now.day),
                      QTime(now.hour, now.minute, now.second, now.msec));
  EXPECT_LT(std::abs(expected.msecsTo(got)), 5000);
}

}  // namespace
}  // namespace kalvoro
