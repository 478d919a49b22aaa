#include "clock/ClockJob.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "clock/ClockOps.h"
#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "platform/Platform.h"
#include "platform/Timer.h"

namespace kalvoro {

namespace {

constexpr double kSecondsPerDay = 86400.0;

double Seconds(TDateTime time) {
  return std::round(time * kSecondsPerDay);
}

}  // namespace

const char* ActionName(ClockAction action) {
  switch (action) {
    case ClockAction::kSet:
      return "set";
    case ClockAction::kNone:
      return "none";
    case ClockAction::kRead:
      break;
  }
  return "read";
}

ClockJob::ClockJob(TKRTComms& engine, Platform& platform, const ClockRequest& request, Done done)
    : FEngine(engine),
      FPlatform(platform),
      FRequest(request),
      FDone(std::move(done)),
      FTimer(platform.CreateTimer()) {}

ClockJob::~ClockJob() {
  FTimer->OnTimer = nullptr;
  if (FEngineTries > 0) FEngine.SetMax_tries_cmd(FEngineTries);
}

double ClockJob::Now() const {
  return FWallAtStart + static_cast<uint32_t>(FPlatform.TickMs() - FTickAtStart) / 1000.0;
}

void ClockJob::Start() {
  FTickAtStart = FPlatform.TickMs();
  FWallAtStart = FPlatform.Now() * kSecondsPerDay + FRequest.clockShift;
  switch (FRequest.task) {
    case ClockTask::kGet:
      if (FRequest.offset || FRequest.precise)
        return Measure(FRequest.precise, [this] { Finish(); });
      return Read([this](const Reading& r) {
        if (!TakeFailure(r)) FOutcome.deviceTime = r.time;
        Finish();
      });
    case ClockTask::kSet:
      FOutcome.action = ClockAction::kSet;
      if (!FRequest.align) return PlainSet();
      return Read([this](const Reading& r) {
        if (TakeFailure(r)) return Finish();
        TakeCoarse(r);
        AlignedSetAfterReads();
      });
    case ClockTask::kSync:
      return Measure(FRequest.precise || FRequest.maxOffset < 1, [this] {
        if (FOutcome.error != 0 || !FOutcome.offset) return Finish();
        if (std::fabs(*FOutcome.offset) <= FRequest.maxOffset) {
          FOutcome.action = ClockAction::kNone;
          return Finish();
        }
        FOutcome.action = ClockAction::kSet;
        if (!FRequest.align) return PlainSet();
        AlignedSetAfterReads();
      });
  }
}

void ClockJob::Read(ReadDone then) {
  const double sentAt = Now();
  auto done = [this, alive = std::weak_ptr<char>(FAlive), sentAt, then](const std::string& answer,
                                                                        uint16_t code, int32_t) {
    if (alive.expired()) return;
    Reading r;
    r.error = code;
    r.time = code == 0 ? ClockOfAnswer(answer) : 0;
    r.sentAt = sentAt;
    r.answeredAt = Now();
    if (code == 0) {
      FRoundTrips.push_back(r.RoundTrip());
      if (FRoundTrips.size() > kRoundTrips) FRoundTrips.pop_front();
    }
    then(r);
  };
  ReadClock(FEngine, FRequest.address, done, done, 0);
}

bool ClockJob::TakeFailure(const Reading& r) {
  FOutcome.answered = r.error == 0;
  FOutcome.error = r.error;
  return r.error != 0;
}

void ClockJob::TakeCoarse(const Reading& r) {
  FOutcome.deviceTime = r.time;
  if (r.time == 0) return;
  // The device read some moment between send and answer, somewhere within its shown second.
  FOutcome.offset = Seconds(r.time) + 0.5 - r.Middle();
  FOutcome.uncertainty = 0.5 + r.RoundTrip() / 2;
}

void ClockJob::Measure(bool precise, std::function<void()> then) {
  if (precise) return PreciseStep(std::nullopt, 0, Now(), std::move(then));
  Read([this, then](const Reading& r) {
    if (!TakeFailure(r)) TakeCoarse(r);
    then();
  });
}

void ClockJob::PreciseStep(std::optional<Reading> previous, int reads, double startedAt,
                           std::function<void()> then) {
  Read([this, previous, reads, startedAt, then](const Reading& r) {
    if (TakeFailure(r) || r.time == 0) {
      FOutcome.deviceTime = r.time;
      return then();
    }
    if (previous && Seconds(r.time) == Seconds(previous->time) + 1) {
      // The second rolled over between the two reads: its boundary lies between the moments
      // the device read its clock, each taken as half the round trip after the send.
      const double boundary = (previous->Middle() + r.Middle()) / 2;
      FOutcome.deviceTime = r.time;
      FOutcome.offset = Seconds(r.time) - boundary;
      FOutcome.uncertainty = r.RoundTrip() / 2 + (r.Middle() - previous->Middle());
      return then();
    }
    if (reads + 1 >= kMaxPreciseReads || Now() - startedAt >= kMaxPreciseSeconds) {
      // A clock that does not move as a clock does: what one read tells.
      TakeCoarse(r);
      return then();
    }
    PreciseStep(r, reads + 1, startedAt, then);
  });
}

void ClockJob::PlainSet() {
  auto done = [this, alive = std::weak_ptr<char>(FAlive)](const std::string&, uint16_t code,
                                                          int32_t) {
    if (alive.expired()) return;
    FOutcome.error = code;
    Finish();
  };
  // The computer's clock as it is when the command is handed over, as the window sends it.
  SetClock(FEngine, FRequest.address, FPlatform.Now() + FRequest.clockShift / kSecondsPerDay, done,
           done, 0);
}

double ClockJob::OneWay() const {
  double sum = 0;
  for (double r : FRoundTrips) sum += r;
  return FRoundTrips.empty() ? 0 : sum / static_cast<double>(FRoundTrips.size()) / 2;
}

void ClockJob::AlignedSetAfterReads() {
  if (FRoundTrips.size() >= kRoundTrips || OneWay() * 2 < kFastLinkSeconds) {
    return AlignedSet(FEngine.Max_tries_cmd());
  }
  Read([this](const Reading& r) {
    if (TakeFailure(r)) return Finish();
    AlignedSetAfterReads();
  });
}

// The command carries the next whole second that it can reach in time, and leaves the one-way
// delay before it. Its acknowledgement is awaited as long as the slowest recent round trip twice
// over, so that a slow link's acknowledgement is not taken for lost; one that is lost is tried
// again at a later boundary with a fresh time: a repeat of the same bytes would set a stale
// second.
void ClockJob::AlignedSet(int triesLeft) {
  const double oneWay = OneWay();
  const double slowest = *std::max_element(FRoundTrips.begin(), FRoundTrips.end());
  const int answerWaitMs =
      std::max(FEngine.Timeout_1(), static_cast<int>(std::ceil(2 * slowest * 1000)));
  const double target = std::floor(Now() + oneWay + kMinLeadSeconds) + 1;
  const int waitMs = std::max(0, static_cast<int>(std::lround((target - oneWay - Now()) * 1000)));
  FTimer->OnTimer = [this, target, answerWaitMs, triesLeft] {
    FTimer->SetEnabled(false);
    if (FEngineTries == 0) FEngineTries = FEngine.Max_tries_cmd();
    FEngine.SetMax_tries_cmd(1);
    auto done = [this, alive = std::weak_ptr<char>(FAlive), triesLeft](
                    const std::string&, uint16_t code, int32_t) {
      if (alive.expired()) return;
      FEngine.SetMax_tries_cmd(FEngineTries);
      FEngineTries = 0;
      if (code == leNoAnswer && triesLeft > 1) return AlignedSet(triesLeft - 1);
      FOutcome.error = code;
      Finish();
    };
    SetClock(FEngine, FRequest.address, target / kSecondsPerDay, done, done, 0, answerWaitMs);
  };
  FTimer->SetInterval(std::max(1, waitMs));
  FTimer->SetEnabled(true);
}

void ClockJob::Finish() {
  if (!FRoundTrips.empty()) FOutcome.roundTrip = OneWay() * 2;
  Done done = std::move(FDone);
  if (done) done(FOutcome);
}

}  // namespace kalvoro
