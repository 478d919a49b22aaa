#pragma once

#include <memory>

#include "platform/Timer.h"

class QTimer;

namespace kalvoro {

// A Timer on a QTimer (Qt::PreciseTimer); fires from the Qt event loop.
// Starts disabled with an interval of 1000 ms.
class QtTimer : public Timer {
 public:
  QtTimer();
  ~QtTimer() override;
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

  void SetEnabled(bool on) override;
  bool Enabled() const override;
  void SetInterval(int ms) override;
  int Interval() const override;

 private:
  std::unique_ptr<QTimer> timer_;
};

}  // namespace kalvoro
