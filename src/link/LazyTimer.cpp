#include "link/LazyTimer.h"

namespace kalvoro {

void LazyTimer::SetEnabled(bool on) {
  if (FTimer == nullptr) {
    if (!on) return;
    FTimer = FPlatform.CreateTimer();
    FTimer->SetInterval(FInterval);
    // The handler may destroy the engine and this timer with it: nothing is touched after it.
    FTimer->OnTimer = [this] {
      if (OnTimer) OnTimer();
    };
  }
  FTimer->SetEnabled(on);
}

void LazyTimer::SetInterval(int ms) {
  FInterval = ms;
  if (FTimer != nullptr) FTimer->SetInterval(ms);
}

}  // namespace kalvoro
