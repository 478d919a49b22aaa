/*
 * Feeds invented check results to a ServeMetrics and reads single samples back out of the text it
 * produces. Check moves the fixture's clock and records one result; Value renders the whole text
 * and picks one number from it. The counts and the time reach the metrics through callbacks on
 * fixture members, so a test steers both by plain assignment. The order of the checks matters,
 * since the drift expected at each point depends on those recorded before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Command.h"
#include "ServeMetrics.h"
#include "link/LinkErrors.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro::krt {
namespace {

constexpr int kNoAnswerExit = kExitLinkErrorBase + int{leNoAnswer};

class ServeMetricsTest : public testing::Test {
 protected:
  // A check of address at the given second.
  void Check(int address, double second, ClockAction action, std::optional<double> offset,
             int exitCode = kExitOk, std::optional<double> roundTrip = 0.002) {
    // Set before Record, because the result built here carries no time: the metrics learn the
    // second of the check from the callback that returns now_.
    now_ = second;
    DeviceResult r;
    r.entry.address = address;
    r.outcome.action = action;
    r.outcome.offset = offset;
    r.exitCode = exitCode;
    r.roundTrip = roundTrip;
    metrics_.Record(r);
  }

  // The value of the sample that begins with head, or NaN when there is none.
  double Value(const std::string& head) const {
    const std::string text = metrics_.Text();
    // The newline ties head to the start of a line and the space ends it, so a name that is only
    // the beginning of a longer one does not match. The 2 added below steps over these two
    // characters to the number.
    const size_t at = text.find("\n" + head + " ");
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + head.size() + 2, nullptr);
  }
  static std::string Drift(int address) {
    return "krt_serve_device_drift_ppm{address=\"" + std::to_string(address) + "\"}";
  }

  SimPlatform sim_;
  double now_ = 0;
  ServeCounts counts_{5, 2, 3};
  // Declared last, as it is built with sim_ and its callbacks read counts_ and now_.
  ServeMetrics metrics_{sim_, [this] { return counts_; }, [this] { return now_; }};
};

TEST_F(ServeMetricsTest, CountsChecksByActionAndResultAndMeasuresOffsetsAndRoundTrips) {
  // kExitCorrected counts as ok below: a clock that was set is a success, though the exit code is
  // not kExitOk.
  Check(1, 0, ClockAction::kSet, 30.0, kExitCorrected);
  Check(2, 0, ClockAction::kNone, -0.004);
  Check(2, 60, ClockAction::kNone, -0.003, kExitOk, std::nullopt);
  Check(3, 0, ClockAction::kRead, std::nullopt, kNoAnswerExit, std::nullopt);
  // A failed check that still has an offset and a round trip: it counts as failed, yet its 3.0
  // enters the offset figures.
  Check(4, 0, ClockAction::kSet, 3.0, kNoAnswerExit);
  EXPECT_EQ(Value("krt_serve_connections"), 5);
  EXPECT_EQ(Value("krt_serve_devices_bound"), 3);
  EXPECT_EQ(Value("krt_serve_checks_total{action=\"set\",result=\"ok\"}"), 1);
  EXPECT_EQ(Value("krt_serve_checks_total{action=\"none\",result=\"ok\"}"), 2);
  EXPECT_EQ(Value("krt_serve_checks_total{action=\"read\",result=\"failed\"}"), 1);
  EXPECT_EQ(Value("krt_serve_checks_total{action=\"set\",result=\"failed\"}"), 1);
  EXPECT_TRUE(std::isnan(Value("krt_serve_checks_total{action=\"read\",result=\"ok\"}")));
  // Absolute offsets: 0.003 and 0.004 at or below 0.005, 3 and 30 above 2.
  EXPECT_EQ(Value("krt_serve_offset_seconds_bucket{le=\"0.002\"}"), 0);
  EXPECT_EQ(Value("krt_serve_offset_seconds_bucket{le=\"0.005\"}"), 2);
  EXPECT_EQ(Value("krt_serve_offset_seconds_bucket{le=\"5\"}"), 3);
  EXPECT_EQ(Value("krt_serve_offset_seconds_count"), 4);
  // The sum is of absolute values: 30 + 0.004 + 0.003 + 3 = 33.007. The device gauge below keeps
  // the sign and shows the latest offset, -0.003.
  EXPECT_DOUBLE_EQ(Value("krt_serve_offset_seconds_sum"), 33.007);
  EXPECT_EQ(Value("krt_serve_round_trip_seconds_count"), 3);
  EXPECT_EQ(Value("krt_serve_round_trip_seconds_bucket{le=\"0.001\"}"), 0);
  EXPECT_EQ(Value("krt_serve_round_trip_seconds_bucket{le=\"0.002\"}"), 3);
  EXPECT_EQ(Value("krt_serve_device_offset_seconds{address=\"2\"}"), -0.003);
  EXPECT_EQ(Value("krt_serve_device_offset_seconds{address=\"4\"}"), 3);
  EXPECT_TRUE(std::isnan(Value("krt_serve_device_offset_seconds{address=\"3\"}")));
}

// The drift: the slope of the offsets since the last set, from the last checks that succeeded.
TEST_F(ServeMetricsTest, DriftIsTheSlopeOfTheRecentOffsetsSinceTheLastSet) {
  Check(7, 0, ClockAction::kNone, 0.010);
  EXPECT_TRUE(std::isnan(Value(Drift(7)))) << "one check tells no rate";
  Check(7, 0, ClockAction::kNone, 0.020);
  EXPECT_TRUE(std::isnan(Value(Drift(7)))) << "nor two at one moment";
  // With the two offsets at second 0 averaging 0.015, the slope is (0.025 - 0.015) / 100 = 0.0001,
  // or 100 ppm. The failed check at 200 adds no point.
  Check(7, 100, ClockAction::kNone, 0.025);
  Check(7, 200, ClockAction::kNone, std::nullopt, kNoAnswerExit);
  Check(7, 300, ClockAction::kNone, 0.045);
  // Through (0, 0.015), (100, 0.025), (300, 0.045): 100 µs a second.
  EXPECT_NEAR(Value(Drift(7)), 100, 1e-6);

  Check(7, 400, ClockAction::kSet, 2.0, kExitCorrected);
  EXPECT_TRUE(std::isnan(Value(Drift(7)))) << "a set starts again";
  EXPECT_EQ(Value("krt_serve_device_offset_seconds{address=\"7\"}"), 2);
  // Checks far back leave the window: 6 wild ones, then 64 on a line of -50 ppm.
  for (int i = 0; i < 6; ++i) Check(7, 500 + i, ClockAction::kNone, 10.0 * (i % 2));
  // Exactly kDriftChecks checks, enough to push out everything earlier; one wild offset left in
  // the window would spoil the slope.
  for (size_t i = 0; i < ServeMetrics::kDriftChecks; ++i) {
    const double t = 1000 + 60.0 * static_cast<double>(i);
    Check(7, t, ClockAction::kNone, 0.001 - 50e-6 * (t - 1000));
  }
  EXPECT_NEAR(Value(Drift(7)), -50, 1e-6);
}

TEST(ServeStatus, TellsTheCounts) {
  EXPECT_EQ(StatusText({5, 2, 3}), "3 devices bound, 5 connections (2 unidentified)");
}

}  // namespace
}  // namespace kalvoro::krt
