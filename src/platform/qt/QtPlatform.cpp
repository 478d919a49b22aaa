/*
 * Implements the platform on Qt and the standard random generator; the timers made here are all
 * given the same queue.
 */
#include "platform/qt/QtPlatform.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/qt/QtPort.h"
#include "platform/qt/QtServerSocket.h"
#include "platform/qt/QtTimer.h"
#include "protocol/DateTime.h"

namespace kalvoro {

QtPlatform::QtPlatform()
    : rng_(std::random_device{}()), timers_(std::make_shared<QtTimerQueue>()) {}

std::unique_ptr<Timer> QtPlatform::CreateTimer() {
  return std::make_unique<QtTimer>(timers_);
}

std::unique_ptr<Port> QtPlatform::CreatePort() {
  return std::make_unique<QtPort>();
}

std::unique_ptr<ServerSocket> QtPlatform::CreateServerSocket() {
  return std::make_unique<QtServerSocket>();
}

double QtPlatform::Now() const {
  return NowLocal();
}

uint32_t QtPlatform::TickMs() const {
  QElapsedTimer clock;
  clock.start();
  // Cut to 32 bits, the reading wraps about every 49.7 days; unsigned subtraction still works
  // across the wrap: 5 - 4294967290 gives 11.
  return static_cast<uint32_t>(clock.msecsSinceReference());
}

void QtPlatform::Wait(int ms) {
  // Other handlers run in this nested loop, so the caller's state may have changed when Wait
  // returns.
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

int QtPlatform::Random(int lo, int hi) {
  // lo must not exceed hi.
  return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

}  // namespace kalvoro
