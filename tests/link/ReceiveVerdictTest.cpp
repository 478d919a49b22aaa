/*
 * Checks the decision table for received frames apart from any engine or clock. Classify turns the
 * facts about a frame and the state of the transaction into one verdict, and RuleOf gives that
 * verdict's log word, action and code. Each row starts from the same awaited message and changes
 * just the facts that make its case, so a row also shows which fact outweighs the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "link/ReceiveVerdict.h"

namespace kalvoro {
namespace {

// A message from the awaited device with the awaited packet ID, while a head command that
// expects an answer waits for it; each row changes what makes its case.
FrameFacts Awaited() {
  // The facts not set here keep their defaults. Left unchanged, this message is a WrongAnswer,
  // because answerMatches is not set.
  FrameFacts f;
  f.forUs = true;
  f.waiting = true;
  f.fromExpected = true;
  f.sameID = true;
  f.head = true;
  f.expectsAnswer = true;
  return f;
}

TEST(ReceiveVerdict, EveryVerdictWithItsLogWordAndAction) {
  using A = ReceiveAction;
  const struct {
    Verdict verdict;
    std::function<void(FrameFacts&)> facts;
    // Words are not unique: "NEM VART CS" belongs to both Unexpected and UnexpectedAck, which
    // differ in action. That is why the verdict is compared as well.
    const char* word;
    ReceiveAction action;
  } rows[] = {
      {Verdict::Foreign, [](FrameFacts& f) { f.forUs = false; }, "NEM PCNEK,VARUNK", A::None},
      {Verdict::WhileWaitingOut,
       [](FrameFacts& f) {
         f.waiting = false;
         f.waitingOut = true;
       },
       "CS VAR. KOZBEN", A::Deliver},
      {Verdict::AckWhileWaitingOut,
       [](FrameFacts& f) {
         f.waiting = false;
         f.waitingOut = true;
         // The acknowledgement gets the same log word as a message in this state, but is not
         // delivered.
         f.acknowledgement = true;
       },
       "CS VAR. KOZBEN", A::None},
      {Verdict::Unexpected, [](FrameFacts& f) { f.waiting = false; }, "NEM VART CS", A::Deliver},
      {Verdict::UnexpectedAck,
       [](FrameFacts& f) {
         f.waiting = false;
         // A negative acknowledgement counts as an acknowledgement here, so it is logged and not
         // delivered.
         f.negative = true;
       },
       "NEM VART CS", A::None},
      {Verdict::NotAddressee, [](FrameFacts& f) { f.fromExpected = false; }, "NEM CIMZETT,VARUNK",
       A::Deliver},
      {Verdict::NotAddresseeAck,
       [](FrameFacts& f) {
         f.fromExpected = false;
         f.acknowledgement = true;
       },
       "NEM CIMZETT,VARUNK", A::None},
      {Verdict::StrayNegative,
       [](FrameFacts& f) {
         // With another ID a negative acknowledgement only restarts the wait. With the awaited ID,
         // as in RepeatOnNegative, it causes a resend.
         f.sameID = false;
         f.negative = true;
       },
       "KOSZA NACK,VARUNK", A::RestartWait},
      {Verdict::StrayAcknowledgement,
       [](FrameFacts& f) {
         f.sameID = false;
         f.acknowledgement = true;
       },
       "KOSZA ACK,VARUNK", A::RestartWait},
      {Verdict::StrayEvent,
       [](FrameFacts& f) {
         f.sameID = false;
         // An event is handed on even under another ID, while a plain message with another ID only
         // restarts the wait.
         f.event = true;
       },
       "ESEMENY,VARUNK", A::RestartAndDeliver},
      {Verdict::StrayPacket, [](FrameFacts& f) { f.sameID = false; }, "KOSZA CS,VARUNK",
       A::RestartWait},
      {Verdict::NegativeDuringPoll,
       [](FrameFacts& f) {
         // The head flag is still set, yet polling decides: the same facts without it would give
         // RepeatOnNegative and a resend.
         f.polling = true;
         f.negative = true;
       },
       "KOSZA NACK,VARUNK", A::None},
      {Verdict::AcknowledgementDuringPoll,
       [](FrameFacts& f) {
         // Without polling this acknowledgement would be AckContinuesWait.
         f.polling = true;
         f.acknowledgement = true;
       },
       "KOSZA ACK,VARUNK", A::None},
      {Verdict::RepeatOnNegative, [](FrameFacts& f) { f.negative = true; }, "NACK - UJRAKULD",
       A::Resend},
      {Verdict::NegativeForDropped,
       [](FrameFacts& f) {
         f.negative = true;
         // Once the head command is gone there is nothing to send again, so the frame is only
         // logged.
         f.head = false;
       },
       "NACK - TOROLT CS", A::None},
      {Verdict::AckStartsWait,
       [](FrameFacts& f) {
         f.acknowledgement = true;
         // Makes the acknowledgement start the wait for the answer; without this flag a wait
         // already running goes on.
         f.waitAfterAck = true;
       },
       "PNY - VAR INDUL", A::StartWait},
      {Verdict::AckContinuesWait, [](FrameFacts& f) { f.acknowledgement = true; },
       "PNY - VAR FOLYT", A::ContinueWait},
      {Verdict::AcknowledgementCompletes,
       [](FrameFacts& f) {
         f.acknowledgement = true;
         // With no answer to come, the acknowledgement itself completes the command.
         f.expectsAnswer = false;
       },
       "NYUGTA - OK", A::Complete},
      {Verdict::AnswerHeld,
       [](FrameFacts& f) {
         // A matching answer is held instead of completing the command. Without forceWait the same
         // facts give AnswerCompletes.
         f.forceWait = true;
         f.answerMatches = true;
       },
       "VALASZ,MEG VARUNK", A::HoldAnswer},
      {Verdict::EventWhileHolding,
       [](FrameFacts& f) {
         // Under forceWait an event is delivered but does not restart the wait, unlike
         // EventDuringAnswer below.
         f.forceWait = true;
         f.event = true;
       },
       "ESEMENY,VARUNK", A::Deliver},
      {Verdict::WrongAnswerWhileHolding, [](FrameFacts& f) { f.forceWait = true; },
       "NEM JO VALASZ,VARUNK", A::Deliver},
      {Verdict::AnswerCompletes, [](FrameFacts& f) { f.answerMatches = true; }, "VALASZ - OK",
       A::Complete},
      {Verdict::EventDuringAnswer, [](FrameFacts& f) { f.event = true; }, "ESEMENY,VARUNK",
       A::RestartAndDeliver},
      {Verdict::WrongAnswer, [](FrameFacts&) {}, "NEM JO VALASZ", A::Complete},
      {Verdict::EventDuringPoll,
       [](FrameFacts& f) {
         f.polling = true;
         // An event does not end the poll, though it carries the awaited ID; a message that is not
         // an event does, as PollAnswer shows.
         f.event = true;
       },
       "ESEMENY,VARUNK", A::RestartAndDeliver},
      {Verdict::PollAnswer, [](FrameFacts& f) { f.polling = true; }, "POLLVAL - CS OK", A::EndPoll},
  };
  // Counts on PollAnswer being the last enumerator. A verdict added before it without a row here
  // makes the sizes differ and stops the test.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(Verdict::PollAnswer) + 1);
  for (const auto& row : rows) {
    // A fresh copy for each row, so changes made by one row do not carry over to the next.
    FrameFacts f = Awaited();
    row.facts(f);
    const Verdict v = Classify(f);
    SCOPED_TRACE(row.word);
    EXPECT_EQ(v, row.verdict);
    EXPECT_EQ(std::string(RuleOf(v).word), row.word);
    EXPECT_EQ(RuleOf(v).action, row.action);
  }
  // The table has no column for the code, so the two ways an answer ends a command are checked
  // here: 0 for a match, 7 for a wrong prefix.
  EXPECT_EQ(RuleOf(Verdict::AnswerCompletes).code, 0);
  EXPECT_EQ(RuleOf(Verdict::WrongAnswer).code, 7);
}

}  // namespace
}  // namespace kalvoro
