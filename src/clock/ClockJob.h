#pragma once

// One clock job on one device over a switched-on engine: read the clock (and measure how far it
// is from the computer's), set it (plainly, as the window does, or so that the command arrives
// on a second boundary), or set it only when it drifted beyond a threshold.
//
// Offsets are the device's clock minus the computer's, in seconds. A device shows whole seconds
// only, so one read tells the offset to half a second; the precise measurement reads until the
// device's second rolls over and takes that moment, corrected by half the round trip, as the
// device's second boundary. Moments are taken from the platform's monotonic tick after one
// reading of the wall clock, so differences between them are exact.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/DateTime.h"

namespace kalvoro {

class Platform;
class TKRTComms;
class Timer;

enum class ClockTask { kGet, kSet, kSync };
enum class ClockAction { kRead, kSet, kNone };

// "read", "set" or "none": the action's name in reports, records and metrics.
const char* ActionName(ClockAction action);

struct ClockRequest {
  ClockTask task = ClockTask::kGet;
  int32_t address = 0;    // 0: the engine's own
  bool offset = false;    // get: measure the offset too
  bool precise = false;   // measure the offset below one second
  bool align = false;     // set so that the command arrives on a second boundary
  double maxOffset = 0;   // sync: the offset (seconds) beyond which the clock is set
  double clockShift = 0;  // seconds added to the computer's local clock (UTC: minus the zone)
};

struct ClockOutcome {
  uint16_t error = 0;        // the link error, 0 on success
  TDateTime deviceTime = 0;  // the clock as read; 0 when not read or no valid value
  bool answered = false;     // the device answered a read
  std::optional<double> offset;
  std::optional<double> uncertainty;
  ClockAction action = ClockAction::kRead;
  std::optional<double> roundTrip;  // the mean of the answered reads' round trips, seconds
};

class ClockJob {
 public:
  // Bounds of the precise measurement.
  // Bounds the reads only should the clock fail: a read takes well under a millisecond on a
  // fast link, so the time limit decides, not the count.
  static constexpr int kMaxPreciseReads = 20000;
  static constexpr double kMaxPreciseSeconds = 2.0;
  // The aligned set is never sent sooner than this after it is planned.
  static constexpr double kMinLeadSeconds = 0.020;
  // A link slower than this has its one-way delay taken from several round trips: one varies
  // too much to aim a set by.
  static constexpr double kFastLinkSeconds = 0.020;
  static constexpr size_t kRoundTrips = 4;

  using Done = std::function<void(const ClockOutcome&)>;

  // done is called once, last; the job may be destroyed from it.
  ClockJob(TKRTComms& engine, Platform& platform, const ClockRequest& request, Done done);
  ~ClockJob();
  ClockJob(const ClockJob&) = delete;
  ClockJob& operator=(const ClockJob&) = delete;

  void Start();

 private:
  struct Reading {
    uint16_t error = 0;
    TDateTime time = 0;
    double sentAt = 0;  // seconds on the computer's clock
    double answeredAt = 0;
    double RoundTrip() const { return answeredAt - sentAt; }
    double Middle() const { return (sentAt + answeredAt) / 2; }
  };
  using ReadDone = std::function<void(const Reading&)>;

  double Now() const;
  void Read(ReadDone then);
  // Measures the offset, then goes on with then (the outcome's offset is set unless it failed).
  void Measure(bool precise, std::function<void()> then);
  void PreciseStep(std::optional<Reading> previous, int reads, double startedAt,
                   std::function<void()> then);
  // The offset from one reading, to half a second.
  void TakeCoarse(const Reading& r);
  bool TakeFailure(const Reading& r);
  void PlainSet();
  // Reads until kRoundTrips round trips are known, unless the link is fast, then sets aligned.
  void AlignedSetAfterReads();
  void AlignedSet(int triesLeft);
  // Half the mean of the recent round trips.
  double OneWay() const;
  void Finish();

  TKRTComms& FEngine;
  Platform& FPlatform;
  const ClockRequest FRequest;
  Done FDone;
  double FWallAtStart = 0;  // seconds
  uint32_t FTickAtStart = 0;
  ClockOutcome FOutcome;
  std::unique_ptr<Timer> FTimer;
  std::deque<double> FRoundTrips;  // of the recent reads that were answered, seconds
  int FEngineTries = 0;   // the engine's own tries while an aligned set runs with one
  std::shared_ptr<char> FAlive = std::make_shared<char>(0);
};

}  // namespace kalvoro
