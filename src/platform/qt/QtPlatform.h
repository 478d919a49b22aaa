#pragma once

#include <memory>
#include <random>

#include "platform/Platform.h"
#include "platform/qt/QtTimerQueue.h"

namespace kalvoro {

// The platform of the real program: Qt timers and ports, events from the Qt
// event loop, the local wall clock, the system's monotonic clock.
class QtPlatform : public Platform {
 public:
  QtPlatform();

  std::unique_ptr<Timer> CreateTimer() override;
  std::unique_ptr<Port> CreatePort() override;
  std::unique_ptr<ServerSocket> CreateServerSocket() override;
  double Now() const override;
  // Milliseconds of the monotonic clock (since boot), wrapping at 2^32.
  uint32_t TickMs() const override;
  // Runs a local event loop for ms; the caller guards against re-entry.
  void Wait(int ms) override;
  int Random(int lo, int hi) override;

 private:
  std::mt19937 rng_;
  std::shared_ptr<QtTimerQueue> timers_;  // every timer it makes, on one QTimer
};

}  // namespace kalvoro
