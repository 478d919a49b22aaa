#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdlib>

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
