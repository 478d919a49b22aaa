/*
 * Waits on the Qt event loop for a condition or a deadline, with Waiter calling back and RunUntil
 * blocking its caller on top of it.
 */
#include "Wait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <utility>

namespace kalvoro::krt {

Waiter::Waiter() {
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);  // never early: the deadline has passed when it fires
  QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Check(); });
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &FTimer, [this] { Check(); });
}

void Waiter::Until(std::function<bool()> done, int timeoutMs, std::function<void()> then) {
  FDone = std::move(done);
  FThen = std::move(then);
  if (timeoutMs >= 0) {
    FDeadline.setRemainingTime(timeoutMs, Qt::PreciseTimer);
    FTimer.start(timeoutMs);
  } else {
    FDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    FTimer.stop();
  }
  Check();
}

void Waiter::Check() {
  if (!FThen || (!FDone() && !FDeadline.hasExpired())) return;
  FTimer.stop();
  // Emptied before the call, so then() may start a new Until and a nested Check does not call it
  // twice.
  std::function<void()> then = std::exchange(FThen, nullptr);
  then();
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  Waiter waiter;
  bool over = false;
  waiter.Until(done, timeoutMs, [&] {
    over = true;
    loop.quit();
  });
  // With a timeout of 0 the callback can come inside Until, and a quit() before exec() would be
  // lost.
  if (!over) loop.exec();
  return done();
}

}  // namespace kalvoro::krt
