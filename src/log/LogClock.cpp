/*
 * Supplies wall time from NowLocal and ticks from the steady clock, whose milliseconds are cut to
 * 32 bits: 4294967296 becomes 0.
 */
#include "log/LogClock.h"

#include <chrono>

namespace kalvoro {

LogClock RealLogClock() {
  return LogClock{
      .Now = [] { return NowLocal(); },
      .TickMs =
          [] {
            const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
          },
  };
}

}  // namespace kalvoro
