#pragma once

#include <cstdint>
#include <memory>

#include "platform/Port.h"
#include "platform/ServerSocket.h"
#include "platform/Timer.h"

namespace kalvoro {

// What the link engine is handed instead of owning threads, clocks or sockets:
// it creates its timers and port here and asks it for the time. A server
// creates its listening socket here.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<Timer> CreateTimer() = 0;
  virtual std::unique_ptr<Port> CreatePort() = 0;
  virtual std::unique_ptr<ServerSocket> CreateServerSocket() = 0;
  // Local wall clock as the shared date-time type (days since 1899-12-30).
  virtual double Now() const = 0;
  // Monotonic millisecond counter.
  virtual uint32_t TickMs() const = 0;
  // Waits ms milliseconds while still dispatching events.
  virtual void Wait(int ms) = 0;
  // A random integer in lo..hi (inclusive).
  virtual int Random(int lo, int hi) = 0;
};

}  // namespace kalvoro
