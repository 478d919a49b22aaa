// Clock jobs against simulated devices on a simulated serial line, in virtual time: offsets
// measured, sets that arrive on a second boundary, syncs that set only what drifted.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "clock/ClockJob.h"
#include "clock/ClockOps.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"
#include "protocol/DeviceTime.h"
#include "sim/SimLineDevices.h"

namespace kalvoro {
namespace {

constexpr int kTransitMs = 4;  // each way, so that the round trip is worth correcting for
constexpr double kMs = 0.001;
// How far off an aligned set may arrive: half the difference between the engine's own delays
// before a send and after a receive, which the round trip cannot tell apart.
constexpr double kAlignedWithin = 5 * kMs;

// One engine with the application's settings on a line whose devices answer kTransitMs late.
struct Rig {
  Rig() : engine(sim) {
    ApplyClockEngineSettings(engine);
    engine.SetPort(1);
    engine.SetActive(true);
  }

  SimDevice& AddDevice(uint32_t address, double offsetSeconds, SimMisbehaviour m = {}) {
    SimDeviceConfig config;
    config.address = address;
    config.clockOffsetSeconds = offsetSeconds;
    config.misbehaviour = m;
    config.onSet = [this](const SimClockSet& set) { sets.push_back(set); };
    return devices.Add(config);
  }

  // Runs the job to its end (a few seconds of virtual time at most).
  ClockOutcome Run(ClockRequest request) {
    std::optional<ClockOutcome> outcome;
    ClockJob job(engine, sim, request, [&](const ClockOutcome& o) { outcome = o; });
    job.Start();
    for (int ms = 0; ms < 5000 && !outcome; ++ms) sim.Advance(1);
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(ClockOutcome{});
  }

  SimPlatform sim{7};
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  SimLineDevices devices{sim, line, kTransitMs};
  TKRTComms engine;
  std::vector<SimClockSet> sets;
};

ClockRequest Request(ClockTask task, int32_t address) {
  ClockRequest r;
  r.task = task;
  r.address = address;
  return r;
}

TEST(ClockAnswer, GivesTheSixBytesAfterThePrefix) {
  const TDateTime time = EncodeDateTime({2024, 3, 5, 14, 7, 9, 0}).value_or(0);
  EXPECT_EQ(ClockOfAnswer(kClockAnswerPrefix + EncodeDeviceTime(time)), time);
  EXPECT_EQ(ClockOfAnswer(kClockAnswerPrefix + EncodeDeviceTime(time) + "tail"), time);
  EXPECT_EQ(ClockOfAnswer(kClockAnswerPrefix + EncodeDeviceTime(time).substr(0, 5)), 0);
  EXPECT_EQ(ClockOfAnswer(""), 0);
}

// The offset is known to half a second from one read, to a few milliseconds from a rollover;
// either way the truth lies within the uncertainty given.
TEST(ClockJob, MeasuresTheOffsetWithinItsUncertainty) {
  struct Case {
    const char* name;
    double offset;
    bool precise;
    double atMost;  // the uncertainty it may claim
  };
  const Case cases[] = {
      {"one read", 2.35, false, 0.5 + 0.02},
      {"one read, behind", -0.8, false, 0.5 + 0.02},
      {"rollover", 2.35, true, 0.03},
      {"rollover, behind", -7.123, true, 0.03},
      {"rollover, a hair ahead", 0.004, true, 0.03},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.AddDevice(2, c.offset);
    ClockRequest request = Request(ClockTask::kGet, 2);
    request.offset = true;
    request.precise = c.precise;
    const ClockOutcome o = rig.Run(request);
    ASSERT_EQ(o.error, 0) << c.name;
    ASSERT_TRUE(o.offset && o.uncertainty) << c.name;
    EXPECT_LE(std::fabs(*o.offset - c.offset), *o.uncertainty) << c.name;
    EXPECT_LE(*o.uncertainty, c.atMost) << c.name;
    EXPECT_NE(o.deviceTime, 0) << c.name;
    EXPECT_EQ(o.action, ClockAction::kRead) << c.name;
    if (c.precise) {
      EXPECT_NEAR(*o.offset, c.offset, 5 * kMs) << c.name;
    }
  }
}

TEST(ClockJob, PlainGetReadsOnceAndMeasuresNothing) {
  Rig rig;
  SimDevice& device = rig.AddDevice(2, 3600);
  const ClockOutcome o = rig.Run(Request(ClockTask::kGet, 2));
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(device.Requests(), 1);
  EXPECT_FALSE(o.offset.has_value());
  EXPECT_EQ(FormatDateTime(o.deviceTime), FormatDateTime(device.Clock()));
}

TEST(ClockJob, AlignedSetArrivesOnTheSecondBoundary) {
  Rig rig;
  SimDevice& device = rig.AddDevice(2, -5.5);
  ClockRequest request = Request(ClockTask::kSet, 2);
  request.align = true;
  const ClockOutcome o = rig.Run(request);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.action, ClockAction::kSet);
  ASSERT_EQ(rig.sets.size(), 1u);
  EXPECT_NEAR(rig.sets[0].offsetAfter, 0, kAlignedWithin);
  EXPECT_NEAR(rig.sets[0].offsetBefore, -5.5, 2 * kMs);
  EXPECT_EQ(device.Requests(), 2);  // one read for the round trip, one set
  EXPECT_EQ(rig.engine.Max_tries_cmd(), 3);
}

TEST(ClockJob, PlainSetSendsTheTruncatedSecondAsTheWindowDoes) {
  Rig rig;
  rig.AddDevice(2, 100);
  const ClockOutcome o = rig.Run(Request(ClockTask::kSet, 2));
  EXPECT_EQ(o.error, 0);
  ASSERT_EQ(rig.sets.size(), 1u);
  EXPECT_LE(rig.sets[0].offsetAfter, 0);
  EXPECT_GT(rig.sets[0].offsetAfter, -1);
}

// A set whose acknowledgement is lost is tried again on a later boundary with the time of that
// boundary, never by the engine repeating the stale bytes.
TEST(ClockJob, AlignedSetTriesALostSetAgainWithAFreshTime) {
  Rig rig;
  SimDevice& device = rig.AddDevice(2, 30);
  ClockRequest request = Request(ClockTask::kSet, 2);
  request.align = true;
  std::optional<ClockOutcome> outcome;
  ClockJob job(rig.engine, rig.sim, request, [&](const ClockOutcome& o) { outcome = o; });
  job.Start();
  while (device.Requests() < 1) rig.sim.Advance(1);
  rig.sim.Advance(3 * kTransitMs);  // the read is answered
  device.Misbehaviour().silent = true;
  while (device.Requests() < 2) rig.sim.Advance(1);
  device.Misbehaviour().silent = false;  // the first set went unheard
  for (int ms = 0; ms < 5000 && !outcome; ++ms) rig.sim.Advance(1);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error, 0);
  EXPECT_EQ(device.Requests(), 3);  // no engine repeat in between
  ASSERT_EQ(rig.sets.size(), 1u);
  EXPECT_NEAR(rig.sets[0].offsetAfter, 0, kAlignedWithin);
  EXPECT_EQ(rig.engine.Max_tries_cmd(), 3);
}

// On a slow link the acknowledgement of an aligned set comes long after the engine's first wait
// would end: awaited as long as the link needs, it makes the set a success, set once.
TEST(ClockJob, AlignedSetWhoseAcknowledgementComesLateButInTimeIsASuccess) {
  Rig rig;
  SimMisbehaviour late;
  late.lateMs = 200;  // every reply: a round trip of about 0.2 s, beyond the first wait of 110 ms
  rig.AddDevice(2, 30, late);
  ClockRequest request = Request(ClockTask::kSet, 2);
  request.align = true;
  const ClockOutcome o = rig.Run(request);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(rig.sets.size(), 1u);
  EXPECT_EQ(rig.engine.Max_tries_cmd(), 3);
}

// A link slower than a fast one is read several times, for a one-way delay steadier than any
// single round trip gives; a fast link is read once (AlignedSetArrivesOnTheSecondBoundary).
TEST(ClockJob, AlignedSetOnASlowLinkReadsSeveralRoundTripsFirst) {
  Rig rig;
  SimMisbehaviour late;
  late.lateMs = 30;  // a round trip of about 38 ms: slow, yet answered within the first wait
  SimDevice& device = rig.AddDevice(2, 30, late);
  ClockRequest request = Request(ClockTask::kSet, 2);
  request.align = true;
  const ClockOutcome o = rig.Run(request);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(rig.sets.size(), 1u);
  EXPECT_EQ(device.Requests(), static_cast<int>(ClockJob::kRoundTrips) + 1);
  ASSERT_TRUE(o.roundTrip);
  EXPECT_NEAR(*o.roundTrip, 2 * kTransitMs * kMs + 0.030, 3 * kMs);
}

TEST(ClockJob, SyncSetsOnlyAClockBeyondTheThreshold) {
  struct Case {
    const char* name;
    double offset;
    double maxOffset;
    bool align;
    ClockAction action;
  };
  const Case cases[] = {
      {"within, precise", 0.2, 0.5, false, ClockAction::kNone},
      {"beyond, precise", -0.7, 0.5, true, ClockAction::kSet},
      {"within, one read", 1.0, 2, false, ClockAction::kNone},
      {"beyond, one read", 42, 2, false, ClockAction::kSet},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.AddDevice(2, c.offset);
    ClockRequest request = Request(ClockTask::kSync, 2);
    request.maxOffset = c.maxOffset;
    request.align = c.align;
    const ClockOutcome o = rig.Run(request);
    EXPECT_EQ(o.error, 0) << c.name;
    EXPECT_EQ(o.action, c.action) << c.name;
    EXPECT_NEAR(o.offset.value_or(1e9), c.offset, o.uncertainty.value_or(0)) << c.name;
    EXPECT_EQ(rig.sets.size(), c.action == ClockAction::kSet ? 1u : 0u) << c.name;
    if (c.align && !rig.sets.empty()) {
      EXPECT_NEAR(rig.sets[0].offsetAfter, 0, kAlignedWithin) << c.name;
    }
  }
}

TEST(ClockJob, FailuresCarryTheLinkError) {
  for (const ClockTask task : {ClockTask::kGet, ClockTask::kSet, ClockTask::kSync}) {
    Rig rig;
    rig.AddDevice(2, 0, {.silent = true});
    ClockRequest request = Request(task, 2);
    request.precise = true;
    request.align = task != ClockTask::kGet;
    request.maxOffset = 0.1;
    const ClockOutcome o = rig.Run(request);
    EXPECT_EQ(o.error, 5);
    EXPECT_FALSE(o.offset.has_value());
    EXPECT_TRUE(rig.sets.empty());
  }
}

}  // namespace
}  // namespace kalvoro
