/*
 * Derives each answer wait from measured round trips, with the backoff and time already waited
 * carried between calls, so AnswerWaitMs must run before Unanswered doubles its result.
 */
#include "link/RoundTrip.h"

#include <algorithm>
#include <cmath>

namespace kalvoro {

int RoundTripEstimator::AnswerWaitMs(int transmission, bool last, int settingsWait) {
  if (transmission <= 1) {
    FBackedOff = 0;
    FExchangeWaited = 0;
  }
  double wait = HasSample() ? FSmoothed + 4 * FVariation : settingsWait;
  wait = std::max<double>(wait, FBackedOff);
  // With no sample and a settings wait of 300, the waits are 300, 600 and, if the third is last,
  // 3000 - 900 = 2100 rather than 1200.
  if (last && !HasSample()) wait = std::max<double>(wait, kUnknownLinkMs - FExchangeWaited);
  FLastWait = static_cast<int>(std::clamp<double>(std::ceil(wait), settingsWait, kCapMs));
  FExchangeWaited += FLastWait;
  return FLastWait;
}

void RoundTripEstimator::Answered(int transmission, int64_t roundTripMs) {
  if (transmission != 1) return;
  const double r = static_cast<double>(roundTripMs);
  if (FSamples == 0) {
    FSmoothed = r;
    FVariation = r / 2;
  } else {
    // The variation needs the old smoothed value, so it goes first: after 100, a sample of 200
    // gives 62.5, then 112.5.
    FVariation = 0.75 * FVariation + 0.25 * std::abs(FSmoothed - r);
    FSmoothed = 0.875 * FSmoothed + 0.125 * r;
  }
  FRecent[FSamples % kRecent] = r;
  ++FSamples;
  FBackedOff = 0;
}

void RoundTripEstimator::Unanswered() {
  FBackedOff = std::min(kCapMs, 2 * FLastWait);
}

double RoundTripEstimator::OneWayMs() const {
  const int n = std::min(FSamples, kRecent);
  if (n == 0) return 0;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += FRecent[i];
  return sum / n / 2;
}

}  // namespace kalvoro
