#pragma once

#include <cstdint>
#include <functional>

#include "protocol/DateTime.h"

namespace kalvoro {

// Where the log writer takes its time from: the local wall clock, and a
// millisecond tick counter that only moves forward (wrapping after 49 days).
struct LogClock {
  std::function<TDateTime()> Now;
  std::function<uint32_t()> TickMs;
};

// The local wall clock and the steady clock.
LogClock RealLogClock();

}  // namespace kalvoro
