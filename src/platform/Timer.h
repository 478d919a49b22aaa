#pragma once

#include <functional>

namespace kalvoro {

// A periodic millisecond timer with the semantics the link engine's algorithms
// assume: enabling a running timer leaves its wait alone, Restart() begins the
// wait anew, and a new interval on a running timer restarts the wait. A timer
// that must fire once stops itself in its handler.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetEnabled(bool on) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;

  void Restart() {
    SetEnabled(false);
    SetEnabled(true);
  }

  std::function<void()> OnTimer;  // fires every interval while enabled
};

}  // namespace kalvoro
