#include "platform/qt/QtTimer.h"

#include <QTimer>

namespace kalvoro {

QtTimer::QtTimer() : timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
    if (OnTimer) {
      OnTimer();
    }
  });
}

QtTimer::~QtTimer() = default;

void QtTimer::SetEnabled(bool on) {
  if (on == timer_->isActive()) {
    return;
  }
  if (on) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

bool QtTimer::Enabled() const {
  return timer_->isActive();
}

void QtTimer::SetInterval(int ms) {
  // On a running timer the wait begins anew.
  if (timer_->isActive()) {
    timer_->start(ms);
  } else {
    timer_->setInterval(ms);
  }
}

int QtTimer::Interval() const {
  return timer_->interval();
}

}  // namespace kalvoro
