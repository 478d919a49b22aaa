#pragma once

#include <memory>

#include "platform/Timer.h"
#include "platform/qt/QtTimerQueue.h"

namespace kalvoro {

// A Timer of a QtPlatform: one wait in the platform's timer queue, firing from the Qt event
// loop as a Qt::PreciseTimer would. Starts disabled with an interval of 1000 ms.
class QtTimer : public Timer {
 public:
  explicit QtTimer(std::shared_ptr<QtTimerQueue> queue);
  ~QtTimer() override;
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

  void SetEnabled(bool on) override;
  bool Enabled() const override { return enabled_; }
  void SetInterval(int ms) override;
  int Interval() const override { return interval_; }

 private:
  friend class QtTimerQueue;

  // The queue took the wait that fired; the timer keeps firing every interval while enabled.
  void Fired();

  std::shared_ptr<QtTimerQueue> queue_;  // shared: a timer may outlive its platform
  int interval_ = 1000;
  bool enabled_ = false;
  QtTimerQueue::Key key_{};  // the wait in the queue, while enabled
};

}  // namespace kalvoro
