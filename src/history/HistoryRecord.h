#pragma once

#include <optional>
#include <string>

#include "protocol/DateTime.h"

namespace kalvoro {

// What was measured or done to one device's clock once, as the history keeps it.
struct HistoryRecord {
  double time = 0;   // when, UTC: seconds since 1970-01-01
  std::string link;  // "tcp:HOST:PORT", "serial:DEVICE", "dial:HOST:PORT", ...
  int64_t address = 0;
  std::string variant;           // "KRT" or "KRTW"
  TDateTime deviceTime = 0;      // the clock as read (the device's own wall clock); 0: not read
  std::optional<double> offset;  // the device's clock minus the computer's, seconds
  std::optional<double> uncertainty;
  std::optional<double> roundTrip;  // seconds
  std::string action;               // "read", "set" or "none"
  std::string error;                // the error's name; empty when the check succeeded

  bool Failed() const { return !error.empty(); }
  bool Set() const { return action == "set" && !Failed(); }
};

}  // namespace kalvoro
