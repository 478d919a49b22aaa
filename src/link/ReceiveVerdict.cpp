/*
 * Sorts a received frame into one verdict and looks up what that verdict entails. Classify narrows
 * the facts by early returns, from addressee through sender and packet ID to content, so each test
 * relies on the ones before it having passed. RuleOf then uses the verdict as an index into a
 * constant table, which ties the row order to the enum. Neither function keeps state between
 * frames.
 */
#include "link/ReceiveVerdict.h"

#include <cstddef>
#include <iterator>

#include "link/LinkErrors.h"

namespace kalvoro {

Verdict Classify(const FrameFacts& f) {
  const bool message = !f.negative && !f.acknowledgement;
  if (!f.forUs) return Verdict::Foreign;
  if (!f.waiting) {
    if (f.waitingOut) return message ? Verdict::WhileWaitingOut : Verdict::AckWhileWaitingOut;
    return message ? Verdict::Unexpected : Verdict::UnexpectedAck;
  }
  if (!f.fromExpected) return message ? Verdict::NotAddressee : Verdict::NotAddresseeAck;
  // A foreign packet ID is settled before content is looked at, so a late frame from an earlier
  // exchange cannot complete the current one, even if its text matches the expected prefix.
  if (!f.sameID) {
    if (f.negative) return Verdict::StrayNegative;
    if (f.acknowledgement) return Verdict::StrayAcknowledgement;
    return f.event ? Verdict::StrayEvent : Verdict::StrayPacket;
  }
  if (!message) {
    // The poll's packet ID says nothing about the queued command, which was never sent.
    if (f.polling) {
      return f.negative ? Verdict::NegativeDuringPoll : Verdict::AcknowledgementDuringPoll;
    }
    if (f.negative) return f.head ? Verdict::RepeatOnNegative : Verdict::NegativeForDropped;
    // An acknowledgement alone is not enough here. With expectsAnswer set and waitAfterAck clear
    // the result is AckContinuesWait; with both forceWait and expectsAnswer clear, the next return
    // completes the command.
    if (f.forceWait || f.expectsAnswer) {
      return f.waitAfterAck ? Verdict::AckStartsWait : Verdict::AckContinuesWait;
    }
    return Verdict::AcknowledgementCompletes;
  }
  // Polls are split off before the head's flags are read: forceWait and answerMatches describe a
  // queued command, not the poll.
  if (f.polling) return f.event ? Verdict::EventDuringPoll : Verdict::PollAnswer;
  if (f.forceWait) {
    if (f.answerMatches) return Verdict::AnswerHeld;
    return f.event ? Verdict::EventWhileHolding : Verdict::WrongAnswerWhileHolding;
  }
  // The match is tested before the event flag, so a command whose expected prefix itself begins
  // with "E" is completed by its answer instead of treating it as an event.
  if (f.answerMatches) return Verdict::AnswerCompletes;
  return f.event ? Verdict::EventDuringAnswer : Verdict::WrongAnswer;
}

const ReceiveRule& RuleOf(Verdict v) {
  using A = ReceiveAction;
  using G = LogGate;
  // In the order of Verdict.
  static const ReceiveRule kRules[] = {
      {"NEM PCNEK,VARUNK", G::ForeignPackets, true, false, A::None, 0},
      {"CS VAR. KOZBEN", G::UnlessFromComputer, true, false, A::Deliver, 0},
      {"CS VAR. KOZBEN", G::UnlessFromComputer, true, false, A::None, 0},
      {"NEM VART CS", G::UnlessFromComputer, true, false, A::Deliver, 0},
      {"NEM VART CS", G::UnlessFromComputer, true, false, A::None, 0},
      {"NEM CIMZETT,VARUNK", G::UnlessFromComputer, true, true, A::Deliver, 0},
      {"NEM CIMZETT,VARUNK", G::UnlessFromComputer, true, true, A::None, 0},
      {"KOSZA NACK,VARUNK", G::Always, false, true, A::RestartWait, 0},
      {"KOSZA ACK,VARUNK", G::Always, false, true, A::RestartWait, 0},
      {"ESEMENY,VARUNK", G::Always, true, true, A::RestartAndDeliver, 0},
      {"KOSZA CS,VARUNK", G::Always, true, true, A::RestartWait, 0},
      {"KOSZA NACK,VARUNK", G::Always, false, true, A::None, 0},
      {"KOSZA ACK,VARUNK", G::Always, false, true, A::None, 0},
      {"NACK - UJRAKULD", G::UnlessHeadQuiet, false, true, A::Resend, 0},
      {"NACK - TOROLT CS", G::Always, false, true, A::None, 0},
      {"PNY - VAR INDUL", G::UnlessHeadQuiet, false, true, A::StartWait, 0},
      {"PNY - VAR FOLYT", G::Always, false, true, A::ContinueWait, 0},
      {"NYUGTA - OK", G::UnlessHeadQuiet, true, true, A::Complete, leOK},
      {"VALASZ,MEG VARUNK", G::UnlessHeadQuiet, true, true, A::HoldAnswer, 0},
      {"ESEMENY,VARUNK", G::Always, true, true, A::Deliver, 0},
      {"NEM JO VALASZ,VARUNK", G::Always, true, true, A::Deliver, 0},
      {"VALASZ - OK", G::UnlessHeadQuiet, true, true, A::Complete, leOK},
      {"ESEMENY,VARUNK", G::Always, true, true, A::RestartAndDeliver, 0},
      {"NEM JO VALASZ", G::UnlessHeadQuiet, true, true, A::Complete, leWrongAnswer},
      {"ESEMENY,VARUNK", G::Always, true, true, A::RestartAndDeliver, 0},
      {"POLLVAL - CS OK", G::PollTraffic, true, true, A::EndPoll, 0},
  };
  // Stops the build when the row count differs from PollAnswer + 1, which holds only while
  // PollAnswer stays the last verdict. Two swapped rows would still compile.
  static_assert(std::size(kRules) == static_cast<size_t>(Verdict::PollAnswer) + 1);
  return kRules[static_cast<size_t>(v)];
}

}  // namespace kalvoro
