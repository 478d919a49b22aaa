// The drift estimator and the health flags, on histories made in simulated time: each row is a
// sequence of checks of one device and what its health must say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "history/Health.h"

namespace kalvoro {
namespace {

constexpr double kNow = 1.8e9;  // UTC seconds: in 2027
constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr TDateTime k1998 = 36000;  // 1998-07-25
constexpr TDateTime k2026 = 46000;  // 2025-12-09

// One check, seconds before now.
struct Check {
  double ago;
  std::optional<double> offset;
  const char* action = "none";
  const char* error = "";
  TDateTime deviceTime = k2026;
};

std::vector<HistoryRecord> Records(const std::vector<Check>& checks,
                                   const std::string& link = "tcp:10.0.0.5:1001") {
  std::vector<HistoryRecord> records;
  for (const Check& c : checks) {
    HistoryRecord r;
    r.time = kNow - c.ago;
    r.link = link;
    r.address = 7;
    r.variant = "KRT";
    r.offset = c.offset;
    r.uncertainty = c.offset ? std::optional(0.001) : std::nullopt;
    r.action = c.action;
    r.error = c.error;
    r.deviceTime = c.offset ? c.deviceTime : 0;
    records.push_back(r);
  }
  return records;
}

// Checks every hour for hours, the clock running ppm fast from offset start, set back to 0
// whenever it is beyond threshold (as sync does).
std::vector<Check> Drifting(double ppm, int hours, double threshold = 1e9, double start = 0) {
  std::vector<Check> checks;
  double offset = start;
  for (int h = hours; h >= 0; --h) {
    const bool set = std::fabs(offset) > threshold;
    checks.push_back({h * kHour, offset, set ? "set" : "none"});
    offset = (set ? 0 : offset) + ppm * 1e-6 * kHour;
  }
  return checks;
}

struct Case {
  const char* name;
  std::vector<Check> checks;
  std::optional<double> ppm;  // none: the rate must be unknown
  std::vector<std::string> flags;
  int sets = 0;
  int failures = 0;
};

TEST(Health, RatesAndFlagsOfOffsetSequences) {
  const Case cases[] = {
      {"steady fast clock", Drifting(100, 10), 100, {"drift"}},
      {"steady slow clock", Drifting(-120, 10), -120, {"drift"}},
      {"good clock", Drifting(5, 10), 5, {}},
      // +500 ppm passes 1 s after 2000 s: set back every 3 hours; only a line per stretch
      // between sets finds the rate (one line through all would find far less).
      {"sets in between", Drifting(500, 12, 5), 500, {"drift"}, 4},
      {"two checks an hour apart", {{kHour, 0.0}, {0, 0.036}}, 10, {}},
      {"one check: too few", {{0, 0.5}}, std::nullopt, {}},
      {"two checks at one moment", {{0, 0.1}, {0, 0.2}}, std::nullopt, {}},
      {"a set after every check: no stretch spans time",
       {{2 * kHour, 3.0, "set"}, {kHour, 3.0, "set"}, {0, 3.0, "set"}},
       std::nullopt,
       {},
       3},
      {"lost clock read in 1998 and set",
       {{3 * kHour, -9e8, "set", "", k1998}, {2 * kHour, 0.0}, {kHour, 0.0}, {0, 0.0}},
       0,
       {"reset"},
       1},
      {"clock jumped back two days unset",
       {{3 * kHour, 0.0}, {2 * kHour, 0.0}, {kHour, -2 * kDay}, {0, -2 * kDay}},
       0,
       {"reset"}},
      {"a set back by more than a day is no loss",
       {{2 * kHour, 2 * kDay, "set"}, {kHour, 0.0}, {0, 0.0}},
       0,
       {},
       1},
      {"lost clock long ago", {{40 * kDay, -9e8, "set", "", k1998}}, std::nullopt, {"silent"}},
      {"not seen for 49 hours", {{50 * kHour, 0.0}, {49 * kHour, 0.0}}, 0, {"silent"}},
      {"seen 47 hours ago", {{48 * kHour, 0.0}, {47 * kHour, 0.0}}, 0, {}},
      {"last check failed",
       {{2 * kHour, 0.0}, {kHour, 0.0}, {0, std::nullopt, "read", "no_answer"}},
       0,
       {"failing"},
       0,
       1},
      {"failed, then answered",
       {{2 * kHour, 0.0}, {kHour, std::nullopt, "read", "no_answer"}, {0, 0.0}},
       0,
       {},
       0,
       1},
      {"never answered for days",
       {{3 * kDay, std::nullopt, "read", "no_connection"},
        {0, std::nullopt, "read", "no_connection"}},
       std::nullopt,
       {"silent", "failing"},
       0,
       2},
      {"sets and failures older than 30 days are not counted",
       {{31 * kDay, 1.0, "set"},
        {31 * kDay, std::nullopt, "read", "no_answer"},
        {kHour, 0.0},
        {0, 0.0}},
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HealthSettings settings;
    settings.now = kNow;
    const DeviceHealth h = AssessDevice(Records(c.checks), settings);
    ASSERT_EQ(h.driftPpm.has_value(), c.ppm.has_value());
    EXPECT_EQ(h.driftUncertaintyPpm.has_value(), c.ppm.has_value());
    if (c.ppm) {
      EXPECT_NEAR(*h.driftPpm, *c.ppm, 1.0);
      EXPECT_LT(*h.driftUncertaintyPpm, 1.0);
      EXPECT_NEAR(*h.SecondsPerDay(), *c.ppm * 0.0864, 0.1);
    }
    EXPECT_EQ(h.Flags(), c.flags);
    EXPECT_EQ(h.sets, c.sets);
    EXPECT_EQ(h.failures, c.failures);
  }
}

// The bound is met only by a rate beyond it by more than twice its uncertainty; scattered
// offsets give an uncertainty of their size.
TEST(Health, DriftFlagNeedsTheRateBeyondTheBoundByMoreThanTwiceItsUncertainty) {
  std::vector<Check> checks;
  // +80 ppm with ±0.3 s of scatter over 10 hours: about ±10 ppm.
  for (int h = 10; h >= 0; --h)
    checks.push_back({h * kHour, 80e-6 * (10 - h) * kHour + ((h % 2) ? 0.3 : -0.3)});
  HealthSettings settings;
  settings.now = kNow;
  DeviceHealth health = AssessDevice(Records(checks), settings);
  ASSERT_TRUE(health.driftPpm);
  EXPECT_NEAR(*health.driftPpm, 80, 10);
  EXPECT_GT(*health.driftUncertaintyPpm, 5);
  EXPECT_TRUE(health.drift);
  const double least = *health.driftPpm - 2 * *health.driftUncertaintyPpm;
  settings.maxDriftPpm = least - 0.5;
  EXPECT_TRUE(AssessDevice(Records(checks), settings).drift);
  settings.maxDriftPpm = least + 0.5;
  EXPECT_FALSE(AssessDevice(Records(checks), settings).drift);
  settings.silentAfterHours = 0.5;
  settings.now = kNow + kHour;
  EXPECT_TRUE(AssessDevice(Records(checks), settings).silent);
}

// Two reads of whole seconds a moment apart, between which the device's second rolled over:
// their offsets differ by nearly a second, within what each read can tell, so the rate they
// give, however large, is no drift.
TEST(Health, TwoCoarseReadsAMomentApartFlagNoDrift) {
  std::vector<HistoryRecord> records = Records({{0.3, -0.49}, {0, 0.4}});
  for (HistoryRecord& r : records) r.uncertainty = 0.5;
  HealthSettings settings;
  settings.now = kNow;
  const DeviceHealth health = AssessDevice(records, settings);
  ASSERT_TRUE(health.driftPpm);
  EXPECT_GT(std::fabs(*health.driftPpm), 1e6);
  EXPECT_EQ(health.Flags(), std::vector<std::string>{});
}

// Devices that dial in are one device whatever port they came from; devices reached by a link
// are told apart by it; the worst come first.
TEST(Health, FleetGroupsDevicesAndPutsTheWorstFirst) {
  std::vector<HistoryRecord> records = Records(Drifting(0, 3), "dial:10.0.0.9:40001");
  for (HistoryRecord& r : Records(Drifting(0, 2), "dial:10.0.0.9:40002")) records.push_back(r);
  std::vector<HistoryRecord> fast = Records(Drifting(300, 3), "tcp:10.0.0.5:1001");
  std::vector<HistoryRecord> faster = Records(Drifting(900, 3), "tcp:10.0.0.6:1001");
  std::vector<HistoryRecord> failing =
      Records({{kHour, 0.0}, {0, std::nullopt, "read", "no_answer"}}, "tcp:10.0.0.5:1001");
  for (HistoryRecord& r : failing) r.address = 8;
  for (const auto* more : {&fast, &faster, &failing}) {
    records.insert(records.end(), more->begin(), more->end());
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const HistoryRecord& a, const HistoryRecord& b) { return a.time < b.time; });
  HealthSettings settings;
  settings.now = kNow;
  const std::vector<DeviceHistory> fleet = AssessFleet(records, settings);
  ASSERT_EQ(fleet.size(), 4u);
  EXPECT_EQ(fleet[0].health.link, "tcp:10.0.0.6:1001");
  EXPECT_EQ(fleet[1].health.link, "tcp:10.0.0.5:1001");
  EXPECT_EQ(fleet[1].health.address, 7);
  EXPECT_EQ(fleet[2].health.address, 8);
  EXPECT_EQ(fleet[3].health.link.rfind("dial:10.0.0.9:", 0), 0u);
  EXPECT_EQ(fleet[3].records.size(), 7u);
}

}  // namespace
}  // namespace kalvoro
