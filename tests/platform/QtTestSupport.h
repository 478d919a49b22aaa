#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace kalvoro {

// Runs the Qt event loop until done() holds or ms pass; returns done().
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Runs the Qt event loop for ms, to let anything still underway happen.
inline void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

}  // namespace kalvoro
