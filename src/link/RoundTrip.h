#pragma once

// The round trip of one link, estimated the way TCP times its retransmissions: a smoothed round
// trip and its variation from every exchange answered at its first transmission (an exchange
// that was repeated gives none: its answer may belong to any transmission), and a wait of the
// smoothed round trip + 4 variations, never below the settings' wait and never above a cap.
// Within an exchange an unanswered wait doubles the next one (up to the cap), so that before the
// first sample the waits grow from the settings' first wait; each exchange starts again from
// the estimate, so that one silent device does not slow the others of its link. Repeats that
// keep their packet ID let a late answer to an earlier transmission still complete the
// exchange. Until the link has given a sample its round trip may be anything a mobile-data
// modem gives (up to a few seconds), so the last transmission of such an exchange waits until
// the exchange has lasted kUnknownLinkMs: a link that is merely slow does not fail its first
// command, and a device that never answers fails within seconds.

#include <cstdint>

#include "link/Transaction.h"

namespace kalvoro {

class RoundTripEstimator : public AnswerPacer {
 public:
  static constexpr int kCapMs = 10000;
  static constexpr int kUnknownLinkMs = 3000;

  int AnswerWaitMs(int transmission, bool last, int settingsWait) override;
  void Answered(int transmission, int64_t roundTripMs) override;
  void Unanswered() override;

  bool HasSample() const { return FSamples > 0; }
  double SmoothedMs() const { return FSmoothed; }
  double VariationMs() const { return FVariation; }
  // The one-way delay over the last samples: half the mean of the most recent round trips,
  // steadier than any single one.
  double OneWayMs() const;

 private:
  static constexpr int kRecent = 8;

  int FSamples = 0;
  double FSmoothed = 0;
  double FVariation = 0;
  double FRecent[kRecent] = {};
  int FLastWait = 0;
  int FExchangeWaited = 0;  // the waits of the exchange's earlier transmissions
  int FBackedOff = 0;       // the doubled wait of the exchange's last unanswered one; 0: none
};

}  // namespace kalvoro
