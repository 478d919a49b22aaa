#pragma once

// How each device's clock stands, from its history: how fast it drifts, when it was last seen,
// what was done to it lately, and flags for what an operator should look at.
//
// The drift rate is the slope of a least-squares line through the offsets measured between two
// sets: a set (or a lost clock) starts a new segment, and the segments share one slope, each with
// an intercept of its own (a pooled slope). Each offset counts by its measurement's uncertainty
// (a read that took long counts little). The rate's uncertainty is the slope's standard error
// from the measurements' uncertainties, widened when the offsets scatter about the line more
// than those allow.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryRecord.h"

namespace kalvoro {

struct HealthSettings {
  double now = 0;                // UTC seconds
  double maxDriftPpm = 50;       // beyond it: drift
  double silentAfterHours = 48;  // not seen for longer: silent
};

struct DeviceHealth {
  static constexpr double kRecentDays = 30;  // sets and failures are counted over these

  std::string link;  // the last link the device was reached on
  int64_t address = 0;
  std::optional<double> lastSeen;    // UTC seconds of the last check the device answered
  std::optional<double> lastOffset;  // the last offset measured, seconds
  std::optional<double> driftPpm;    // none until two measurements a known time apart allow it
  std::optional<double> driftUncertaintyPpm;
  int sets = 0;
  int failures = 0;
  bool drift = false;    // the rate is beyond the bound, by more than twice its uncertainty
  bool reset = false;    // lately the clock read before 2001 or jumped back by more than a day
  bool silent = false;   // not seen for longer than the settings allow
  bool failing = false;  // the most recent check failed

  // "drift", "reset", "silent", "failing": those that are set, in this order.
  std::vector<std::string> Flags() const;
  // Seconds a day; none with the rate.
  std::optional<double> SecondsPerDay() const;
};

// One device's health from its records, oldest first (none is not allowed).
DeviceHealth AssessDevice(const std::vector<HistoryRecord>& records,
                          const HealthSettings& settings);

// One device's records, oldest first, with its health.
struct DeviceHistory {
  std::vector<HistoryRecord> records;
  DeviceHealth health;
};

// The devices of a history (oldest first), the worst first: more flags first, then the faster
// drift, then by address. A device is its address, and its link too unless it dials in (a
// device dials in from a new port every time).
std::vector<DeviceHistory> AssessFleet(const std::vector<HistoryRecord>& records,
                                       const HealthSettings& settings);

}  // namespace kalvoro
