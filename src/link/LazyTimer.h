#pragma once

// A timer of the engine that takes the platform's timer only when first switched on: most
// engines of a large server never poll, never reconnect and wait for nothing, and carry no
// timer of their own for it. Its interval and state read the same before and after.

#include <memory>

#include "platform/Platform.h"

namespace kalvoro {

class LazyTimer final : public Timer {
 public:
  LazyTimer(Platform& platform, int intervalMs) : FPlatform(platform), FInterval(intervalMs) {}

  void SetEnabled(bool on) override;
  bool Enabled() const override { return FTimer != nullptr && FTimer->Enabled(); }
  void SetInterval(int ms) override;
  int Interval() const override { return FInterval; }

 private:
  Platform& FPlatform;
  int FInterval;
  std::unique_ptr<Timer> FTimer;
};

}  // namespace kalvoro
