/*
 * Keeps one repeating wait in the shared queue: key_ names it while the timer is enabled, and
 * Fired replaces it.
 */
#include "platform/qt/QtTimer.h"

#include <utility>

namespace kalvoro {

QtTimer::QtTimer(std::shared_ptr<QtTimerQueue> queue) : queue_(std::move(queue)) {}

QtTimer::~QtTimer() {
  // The queue holds a bare pointer to this timer, so its wait must go first.
  if (enabled_) queue_->Stop(key_);
}

void QtTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on) {
    key_ = queue_->Start(*this, interval_);
  } else {
    queue_->Stop(key_);
  }
}

void QtTimer::SetInterval(int ms) {
  interval_ = ms;
  // On a running timer the wait begins anew.
  if (enabled_) {
    queue_->Stop(key_);
    key_ = queue_->Start(*this, interval_);
  }
}

void QtTimer::Fired() {
  key_ = queue_->Start(*this, interval_);
  if (OnTimer) OnTimer();
}

}  // namespace kalvoro
