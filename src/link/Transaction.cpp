/*
 * Runs one command or poll at a time between a master and its devices, as a state machine that
 * returns actions instead of doing I/O. The caller takes a due deadline from TakeDue, calls the
 * event method that fits it, and carries out the returned actions; HeadWritten and Received bring
 * the results back in. Event methods change the phase through Enter, which looks the row up in
 * kTransitions, so the table and the code must agree. The phase, tries_, sendTime_, packetID_ and
 * the deadline fields carry a transaction from one event to the next. Most paths that end a
 * transaction ask for a new send pass, which is how the next queued command gets its turn.
 */
#include "link/Transaction.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>

#include "link/LinkErrors.h"
#include "link/ReceiveVerdict.h"

namespace kalvoro {

namespace {

// Turns a phase into one bit so that a row can name several source phases. WaitOut has the value
// 3, which gives 1 << 3 = 8; the four busy phases together give 30, and with Idle 31.
constexpr uint8_t Bit(Phase p) {
  return static_cast<uint8_t>(1U << static_cast<unsigned>(p));
}
constexpr uint8_t kIdle = Bit(Phase::Idle);
constexpr uint8_t kWriting = Bit(Phase::WritingHead);
constexpr uint8_t kAnswer = Bit(Phase::AwaitAnswer);
constexpr uint8_t kWaitOut = Bit(Phase::WaitOut);
constexpr uint8_t kPoll = Bit(Phase::AwaitPoll);
constexpr uint8_t kBusy = kWriting | kAnswer | kWaitOut | kPoll;
constexpr uint8_t kAny = kIdle | kBusy;

}  // namespace

// clang-format off
// Every transition of the core, in the order of Row. A state that does not expect an event has
// its own row for it: nothing falls through unnamed.
const Transition kTransitions[] = {
  // row                          name                     from                 event                   when                                                  to                  does
  {Row::PollStarts,            "PollStarts",            kIdle,               Event::SendPass,       "connected, a client not polled this period",         Phase::AwaitPoll,   "POLLING line, write the poll, wait Timeout_Poll"},
  {Row::HeadGoesOut,           "HeadGoesOut",           kIdle,               Event::SendPass,       "connected, a command queued",                        Phase::WritingHead, "KIKULD line, write the head"},
  {Row::NoConnWaitStarts,      "NoConnWaitStarts",      kIdle,               Event::SendPass,       "link down, a command queued, no wait, not settling", std::nullopt,       "the no-connection wait starts"},
  {Row::NothingToSend,         "NothingToSend",         kIdle,               Event::SendPass,       "nothing due",                                        std::nullopt,       "-"},
  {Row::PassDuringTransaction, "PassDuringTransaction", kBusy,               Event::SendPass,       "a transaction runs",                                 std::nullopt,       "-"},
  {Row::HeadAwaitsAnswer,      "HeadAwaitsAnswer",      kWriting,            Event::HeadWritten,    "written; an answer or acknowledgement expected",     Phase::AwaitAnswer, "first wait"},
  {Row::HeadWaitsOut,          "HeadWaitsOut",          kWriting,            Event::HeadWritten,    "written; nothing expected",                          Phase::WaitOut,     "first wait"},
  {Row::HeadDoneOnceWritten,   "HeadDoneOnceWritten",   kWriting,            Event::HeadWritten,    "written; psoDontWait",                               Phase::Idle,        "complete with 0"},
  {Row::HeadWriteFailed,       "HeadWriteFailed",       kWriting,            Event::HeadWritten,    "the write failed",                                   Phase::Idle,        "complete with the write's code"},
  {Row::WrittenWithoutHead,    "WrittenWithoutHead",    kAny,                Event::HeadWritten,    "the head was completed while it was written",        std::nullopt,       "-"},
  {Row::WaitOutEnds,           "WaitOutEnds",           kWaitOut,            Event::AnswerDeadline, "-",                                                  Phase::Idle,        "VAR VEGE line, complete with 0 and the held answer"},
  {Row::CommandRepeated,       "CommandRepeated",       kAnswer,             Event::AnswerDeadline, "live, repeats allowed, tries left",                  Phase::AwaitAnswer, "PAR. UJRA line, write again, wait Timeout_2 then Timeout_3"},
  {Row::CommandGivenUp,        "CommandGivenUp",        kAnswer,             Event::AnswerDeadline, "otherwise",                                          Phase::Idle,        "PAR. SIKERTELEN line, complete with 5, 2 or 3"},
  {Row::PollRepeated,          "PollRepeated",          kPoll,               Event::AnswerDeadline, "live, tries left, the client stays",                 Phase::AwaitPoll,   "write the poll again"},
  {Row::PollGivenUp,           "PollGivenUp",           kPoll,               Event::AnswerDeadline, "otherwise",                                          Phase::Idle,        "OnPollError"},
  {Row::DeadlineWithoutWait,   "DeadlineWithoutWait",   kIdle | kWriting,    Event::AnswerDeadline, "no wait runs",                                       std::nullopt,       "-"},
  {Row::FrameLeavesWait,       "FrameLeavesWait",       kAny,                Event::Frame,          "verdict: nothing, or deliver",                       std::nullopt,       "the verdict's line; deliver"},
  {Row::FrameRestartsWait,     "FrameRestartsWait",     kAnswer | kPoll,     Event::Frame,          "verdict: restart the wait",                          std::nullopt,       "the verdict's line; the wait anew; deliver an event"},
  {Row::FrameResends,          "FrameResends",          kAnswer,             Event::Frame,          "verdict: resend",                                    std::nullopt,       "NACK - UJRAKULD, write again asking for an ack"},
  {Row::AckStartsAnswerWait,   "AckStartsAnswerWait",   kAnswer,             Event::Frame,          "verdict: wait anew; an answer expected",             Phase::AwaitAnswer, "no more repeats, FTries 1, wait the head's Timeout"},
  {Row::AckStartsWaitOut,      "AckStartsWaitOut",      kAnswer,             Event::Frame,          "verdict: wait anew; no answer expected",             Phase::WaitOut,     "no more repeats, FTries 1, wait the head's Timeout"},
  {Row::AckStopsRepeats,       "AckStopsRepeats",       kAnswer,             Event::Frame,          "verdict: wait on; an answer expected",               Phase::AwaitAnswer, "no more repeats"},
  {Row::AckLeavesOnlyWaitOut,  "AckLeavesOnlyWaitOut",  kAnswer,             Event::Frame,          "verdict: wait on; no answer expected",               Phase::WaitOut,     "no more repeats"},
  {Row::AnswerHeld,            "AnswerHeld",            kAnswer,             Event::Frame,          "verdict: hold the answer",                           Phase::WaitOut,     "keep the answer for the wait's end"},
  {Row::FrameCompletes,        "FrameCompletes",        kAnswer,             Event::Frame,          "verdict: complete",                                  Phase::Idle,        "complete with the verdict's code"},
  {Row::PollAnswered,          "PollAnswered",          kPoll,               Event::Frame,          "verdict: the poll's answer",                         Phase::Idle,        "deliver"},
  {Row::NoConnEndsTransaction, "NoConnEndsTransaction", kWriting | kAnswer | kWaitOut, Event::NoConnDeadline, "a failure known",                      Phase::Idle,        "NINCS KAPCSOLAT line, the next wait, complete with 3, 10 or 11"},
  {Row::NoConnFailsHead,       "NoConnFailsHead",       kIdle | kPoll,       Event::NoConnDeadline, "a failure known",                                    std::nullopt,       "NINCS KAPCSOLAT line, the next wait, complete with 3, 10 or 11"},
  {Row::NoConnWaitsOn,         "NoConnWaitsOn",         kAny,                Event::NoConnDeadline, "no failure known yet",                               std::nullopt,       "NINCS KAPCSOLAT line, the wait again"},
  {Row::HeadEndsTransaction,   "HeadEndsTransaction",   kWriting | kAnswer | kWaitOut, Event::HeadEnded, "-",                                         Phase::Idle,        "the wait stops"},
  {Row::HeadEndedOutside,      "HeadEndedOutside",      kIdle | kPoll,       Event::HeadEnded,      "-",                                                  std::nullopt,       "-"},
  {Row::SwitchedOff,           "SwitchedOff",           kAny,                Event::SwitchedOff,    "-",                                                  Phase::Idle,        "every wait and the parked write dropped"},
};
// clang-format on
const size_t kTransitionCount = std::size(kTransitions);
// This checks only the number of rows. TransitionOf indexes by the enum value, so a new row needs
// the same position in both Row and the table, and SwitchedOff must stay last for the count to
// hold.
static_assert(std::size(kTransitions) == static_cast<size_t>(Row::SwitchedOff) + 1);

const Transition& TransitionOf(Row row) {
  return kTransitions[static_cast<size_t>(row)];
}

// Log and Write are the two kinds that others may follow in the same list.
bool EndsList(const Action& a) {
  return std::holds_alternative<act::Complete>(a) || std::holds_alternative<act::Deliver>(a) ||
         std::holds_alternative<act::PollFailed>(a) || std::holds_alternative<act::WriteHead>(a);
}

namespace {

act::Log LogAction(int kind, std::string word, std::string text, int64_t since, int64_t from,
                   int64_t to, int seq) {
  return act::Log{kind, std::move(word), std::move(text), since, from, to, seq};
}

// leOK serves here as the mark for "nothing to report", which NoConnDeadline tests to decide
// whether to go on waiting.
uint16_t CodeOfConnFailure(int reason) {
  switch (reason) {
    case cfrNoConnection:
      return leNoConnection;
    case cfrPortInUse:
      return lePortInUse;
    case cfrPortNotFound:
      return lePortNotFound;
    default:
      return leOK;  // no failure to report yet
  }
}

// kNone is -1 and would win a plain minimum, so unset times are skipped: of kNone, 500 and 300 the
// result is 300. With nothing set the result is kNone.
int64_t Earliest(std::initializer_list<int64_t> times) {
  int64_t best = Transaction::kNone;
  for (int64_t t : times) {
    if (t != Transaction::kNone && (best == Transaction::kNone || t < best)) best = t;
  }
  return best;
}

}  // namespace

// The tests run in order of precedence: an explicit info beats everything, and an unqueued command
// asks for an acknowledgement only with psoForceAck. For a queued command psoForceAck wins over
// psoDontAck, since it is tested first. HeadWritten calls this again to choose the phase, so it
// must give the same result for the same command.
TInfo InfoFor(const TKuldendo& cmd) {
  const TSendOptions& o = cmd.Options;
  if (o.Has(psoExplicitInfo)) return static_cast<TInfo>(cmd.ExplicitInfo);
  if (o.Has(psoDontQueue)) return o.Has(psoForceAck) ? kerek_nyugtat : nem_kerek_nyugtat;
  if (o.Has(psoForceAck)) return kerek_nyugtat;
  if (!cmd.AnswerPrefix.empty() || o.Has(psoDontWait) || o.Has(psoDontAck)) {
    return nem_kerek_nyugtat;
  }
  return kerek_nyugtat;  // no answer expected: the device acknowledges instead
}

TTransState Transaction::State() const {
  switch (phase_) {
    case Phase::AwaitAnswer:
      return tsAwaitAnswer;
    case Phase::WaitOut:
      return tsWaitOut;
    case Phase::AwaitPoll:
      return tsAwaitPoll;
    default:
      return tsIdle;
  }
}

// Checks the row against the current phase, then moves. Reaching or staying in Idle drops the
// answer deadline, so no wait outlives its transaction; callers therefore arm a wait after Enter,
// not before. tries_, sendTime_ and heldAnswer_ are left alone because callers still read them
// after the change.
void Transaction::Enter(Row row) {
  const Transition& t = TransitionOf(row);
  assert((t.from & Bit(phase_)) != 0 && "a transition from a phase its row does not name");
  lastRow_ = row;
  if (t.to) phase_ = *t.to;
  if (phase_ == Phase::Idle) {
    answerAt_ = kNone;
    answerHeldBack_ = false;
  }
}

// ---- deadlines

int64_t Transaction::NextDeadline() const {
  // A parked write holds back everything but its own checks and the settle.
  if (parked_) return Earliest({drainAt_, settleUntil_});
  return Earliest({settleUntil_, answerAt_, noConnAt_, passAt_});
}

// Hands out one deadline per call, so several that are due together need several calls. With now
// at 1000, an answer deadline of 990 and a pass of 1000, the first call gives Answer and a later
// one Pass. A time equal to now counts as due.
Transaction::Due Transaction::TakeDue(int64_t now) {
  auto due = [now](int64_t& at) {
    if (at == kNone || at > now) return false;
    at = kNone;
    return true;
  };
  // An answer deadline that passes while a write is parked is neither handed out nor cleared here;
  // Unpark gives it a new time.
  if (parked_) {
    if (due(drainAt_)) return Due::Drain;
    if (due(settleUntil_)) return Due::Settle;
    return Due::None;
  }
  if (due(settleUntil_)) return Due::Settle;
  if (due(answerAt_)) return Due::Answer;
  if (due(noConnAt_)) return Due::NoConn;
  if (due(passAt_)) return Due::Pass;
  return Due::None;
}

// Moves the pass only forward in time, so a request that is already due keeps its place.
void Transaction::WantPass(int64_t now) {
  if (passAt_ == kNone || passAt_ > now) passAt_ = now;
}

// ---- helpers

uint8_t Transaction::TakePacketID(int32_t requested) {
  // A requested ID is used as it is and leaves packetID_ alone, so the transaction's own
  // numbering, and the comparison in Received, are not disturbed by it. The next own ID after 250
  // is 1.
  if (requested >= 0) return static_cast<uint8_t>(requested);
  packetID_ = NextPacketID();
  return packetID_;
}

uint8_t Transaction::IDFor(bool newID) {
  return newID ? TakePacketID(-1) : packetID_;
}

// sendTime_ feeds the time column of the log lines and the round trip given to the pacer;
// expectedFrom_ is what Received compares a frame's sender with.
void Transaction::Sent(int32_t address, int64_t now) {
  expectedFrom_ = address;
  sendTime_ = now;
}

// The engine's setting overrides the command's option; only irpUseParameter leaves the choice to
// the command. With a new ID, Received compares frames with the newest ID alone, so a late answer
// to an earlier transmission no longer has the same ID.
bool Transaction::RepeatGetsNewID(const TKuldendo& cmd) const {
  switch (s_.idOfRepeats) {
    case irpAlwaysIncrement:
      return true;
    case irpNeverIncrement:
      return false;
    default:
      return cmd.Options.Has(psoNewIDOnRepeat);
  }
}

// The first transmission waits `t` (0: Timeout_1); repeats wait Timeout_2, then Timeout_3.
int Transaction::AnswerInterval(int32_t t) const {
  // With the default settings and t = 0 the waits are 110, 160 and 230 ms for tries 1, 2 and 3.
  // From the second try on t is ignored; on the first its sign is dropped, so -500 waits 500 ms.
  if (tries_ == 2) return s_.timeout2;
  if (tries_ != 1) return s_.timeout3;
  return t == 0 ? s_.timeout1 : std::abs(t);
}

// tries_ must be set before this call, since both AnswerInterval and the pacer depend on it. The
// length is kept in answerLength_ because a restarted wait and an unparked write start the same
// length again.
void Transaction::Arm(int32_t t, int64_t now, bool last) {
  answerLength_ = AnswerInterval(t);
  if (s_.pacer != nullptr) answerLength_ = s_.pacer->AnswerWaitMs(tries_, last, answerLength_);
  answerAt_ = now + answerLength_;
}

void Transaction::LogSendSide(Actions& out, const std::string& word, const std::string& data,
                              int64_t to) const {
  out.push_back(LogAction(lkSendSide, word, data, sendTime_, -1, to, packetID_));
}

// Waits at least timeout3: a Timeout of 0 gives 230 ms with the defaults, one of -500 gives 500
// ms. sendTime_ is set although nothing was sent, so that the log line at the end counts from the
// start of this wait.
void Transaction::NoConnWait(const TKuldendo& head, int64_t now) {
  noConnAt_ = now + std::max(std::abs(head.Timeout), s_.timeout3);
  sendTime_ = now;
}

// ---- the send pass

Actions Transaction::SendPass(const PassFacts& f) {
  // The order of the tests is the order of priority: a running transaction blocks everything, then
  // a link that is down, then polls still owed this period, and only then the queued command.
  Actions out;
  if (phase_ != Phase::Idle || parked_) {
    Enter(Row::PassDuringTransaction);
    return out;
  }
  if (!f.connected) {
    // A wait that already runs is left alone; otherwise frequent passes would push its deadline
    // back again and again and the command would never be failed.
    if (f.head != nullptr && noConnAt_ == kNone && !f.settling) {
      Enter(Row::NoConnWaitStarts);
      NoConnWait(*f.head, f.now);
    } else {
      Enter(Row::NothingToSend);
    }
    return out;
  }
  // Each period allows as many polls as there are clients, and queued commands wait until these
  // are used up. NewPollPeriod resets the count but not pollIndex_, so the rotation goes on where
  // it stopped.
  if (f.polling && f.clients != nullptr && pollsThisPeriod_ < static_cast<int>(f.clients->size())) {
    const int n = static_cast<int>(f.clients->size());
    // The index starts at -1, so the first poll takes client 0. The >= also covers a list that has
    // become shorter: from index 4 with 3 clients left it goes to 0.
    pollIndex_ = pollIndex_ + 1 >= n ? 0 : pollIndex_ + 1;
    ++pollsThisPeriod_;
    return StartPoll((*f.clients)[static_cast<size_t>(pollIndex_)], f.now);
  }
  if (f.head == nullptr) {
    Enter(Row::NothingToSend);
    return out;
  }
  const TKuldendo& head = *f.head;
  Enter(Row::HeadGoesOut);
  // Clears what the previous command left behind. A noRepeat_ still set by an earlier
  // acknowledgement would make this command give up at its first deadline.
  heldAnswer_.clear();
  noRepeat_ = false;
  const TInfo info = InfoFor(head);
  // The ID is drawn once, before the log line, so that the line and the written frame carry the
  // same number.
  const uint8_t id = TakePacketID(-1);
  if (!head.Options.Has(psoDontLog)) {
    // The word is built from parts: a command that asks for an acknowledgement and has a Timeout
    // of 300 is logged as KIKULD_ACK_TOUT.
    std::string word = head.Options.Has(psoLogAsPoll) ? "POLLPAR" : "KIKULD";
    if (info == kerek_nyugtat) word += "_ACK";
    if (info == pozitiv_nyugta) word += "_PACK";
    if (info == negativ_nyugta) word += "_NACK";
    if (head.Timeout != 0) word += "_TOUT";
    if (head.Options.Has(psoDontWait)) word += "_WW";
    out.push_back(LogAction(lkTransmit, word, head.Command, -1, -1, head.Address, id));
  }
  // No wait is armed yet, because the write may be held up by the port; HeadWritten starts it once
  // the result is known.
  out.push_back(act::WriteHead{head.Command, info, head.Address, id});
  return out;
}

Actions Transaction::StartPoll(const PollTarget& target, int64_t now) {
  Actions out;
  Enter(Row::PollStarts);
  // Address and text are copied so that a repeat needs neither the client nor the list it came
  // from.
  polledClient_ = target.client;
  pollAddress_ = target.address;
  pollText_ = target.text;
  pollClientGone_ = false;
  const uint8_t id = TakePacketID(-1);
  if (s_.logPollTraffic) {
    out.push_back(LogAction(lkTransmit, "POLLING", pollText_, -1, -1, pollAddress_, id));
  }
  out.push_back(act::Write{pollText_, nem_kerek_nyugtat, pollAddress_, id, false});
  // Unlike a head command, a poll arms its wait before the write has been carried out. If that
  // write gets parked, Park holds this deadline back. tries_ comes first because Arm reads it.
  tries_ = 1;
  Arm(s_.timeoutPoll, now, s_.maxTriesPoll <= 1);
  return out;
}

Actions Transaction::HeadWritten(const TKuldendo* head, int result, int64_t now) {
  Actions out;
  // The head may have been completed while its write was under way, for example through HeadEnded.
  // The late result must then not complete or start a wait for the command that is now first in
  // the queue.
  if (phase_ != Phase::WritingHead || head == nullptr) {
    Enter(Row::WrittenWithoutHead);
    return out;
  }
  // A non-zero result becomes the completion code unchanged, and no repeat is tried here.
  if (result != 0) {
    Enter(Row::HeadWriteFailed);
    out.push_back(act::Complete{static_cast<uint16_t>(result), "", false});
    WantPass(now);
    return out;
  }
  if (head->Options.Has(psoDontWait)) {
    Enter(Row::HeadDoneOnceWritten);
    out.push_back(act::Complete{leOK, "", false});
    WantPass(now);
    return out;
  }
  const TInfo info = InfoFor(*head);
  tries_ = 1;
  // An empty AnswerPrefix with psoDontAck gives nem_kerek_nyugtat and so only a wait out; the same
  // command with psoForceAck waits for an acknowledgement. An explicit info other than
  // nem_kerek_nyugtat also leads to AwaitAnswer.
  Enter(!head->AnswerPrefix.empty() || info != nem_kerek_nyugtat ? Row::HeadAwaitsAnswer
                                                                 : Row::HeadWaitsOut);
  const bool last = head->Options.Has(psoNoRepeat) || s_.maxTriesCmd <= 1;
  if (head->Options.Has(psoUsePollTimeout)) {
    Arm(s_.timeoutPoll, now, last);
  } else if (head->Timeout == 0 || head->Options.Has(psoWaitAfterAck)) {
    // With psoWaitAfterAck the head's own Timeout is meant for the time after the acknowledgement,
    // where StartWait in Received arms it. A command with Timeout 5000 thus first waits 110 ms
    // with the defaults, and 5000 ms only once acknowledged.
    Arm(s_.timeout1, now, last);
  } else {
    Arm(head->Timeout, now, last);
  }
  return out;
}

// ---- deadlines reached

Actions Transaction::AnswerDeadline(const TKuldendo* head, bool active, bool connected,
                                    int64_t now) {
  Actions out;
  const bool live = active && connected;
  const bool logged = head != nullptr && !head->Options.Has(psoDontLog);
  switch (phase_) {
    case Phase::WaitOut:
      Enter(Row::WaitOutEnds);
      // Asked for before the test for a missing head, so the queue moves on even when there is
      // nobody to tell.
      WantPass(now);
      if (head == nullptr) break;
      if (!head->AnswerPrefix.empty()) {
        if (logged) LogSendSide(out, "VAR VEGE, VALASZ OK", heldAnswer_, head->Address);
        // An empty held answer is reported as an acknowledgement only.
        out.push_back(act::Complete{leOK, heldAnswer_, heldAnswer_.empty()});
      } else {
        if (logged) LogSendSide(out, "URES VAR. VEGE", head->Command, head->Address);
        // Nothing was expected from the device, so the end of the wait counts as success.
        out.push_back(act::Complete{leOK, "", true});
      }
      break;

    case Phase::AwaitAnswer:
      // The pacer hears of the failure before Arm asks it for the next length, so it can take this
      // one into account.
      if (s_.pacer != nullptr) s_.pacer->Unanswered();
      // maxTriesCmd counts all transmissions, the first included. With 3 tries, Timeout 0, the
      // default waits and no pacer, the command goes out three times and is given up after 110 +
      // 160 + 230 = 500 ms.
      if (live && head != nullptr && !noRepeat_ && !head->Options.Has(psoNoRepeat) &&
          tries_ < s_.maxTriesCmd) {
        Enter(Row::CommandRepeated);
        ++tries_;
        if (logged) {
          LogSendSide(out, "PAR. UJRA " + std::to_string(tries_) + "X", head->Command,
                      head->Address);
        }
        // Drawn after the log line above, which therefore shows the ID of the transmission that
        // stayed unanswered.
        const uint8_t id = IDFor(RepeatGetsNewID(*head));
        out.push_back(act::Write{head->Command, InfoFor(*head), head->Address, id, false});
        Arm(0, now, tries_ >= s_.maxTriesCmd);
        break;
      }
      Enter(Row::CommandGivenUp);
      WantPass(now);
      if (head == nullptr) break;
      if (logged) {
        if (!head->Options.Has(psoLogAsPoll)) {
          LogSendSide(out, "PAR. SIKERTELEN", head->Command, head->Address);
        } else if (s_.logPollTraffic) {
          LogSendSide(out, "POLL. SIKERTELEN", head->Command, head->Address);
        }
      }
      // A switched-off engine is reported before a lost link; leNoAnswer is kept for the case
      // where both were fine and the device stayed silent.
      out.push_back(act::Complete{
          static_cast<uint16_t>(live ? leNoAnswer : (!active ? leNotActive : leNoConnection)), "",
          false});
      break;

    case Phase::AwaitPoll:
      if (s_.pacer != nullptr) s_.pacer->Unanswered();
      // A client that left its hub is not polled again, but its running wait is allowed to end
      // here.
      if (live && tries_ < s_.maxTriesPoll && !pollClientGone_) {
        Enter(Row::PollRepeated);
        ++tries_;
        if (s_.logPollTraffic) {
          LogSendSide(out, "POLL. UJRA " + std::to_string(tries_) + "X", pollText_, pollAddress_);
        }
        // A repeated poll takes a new ID whatever idOfRepeats says; that setting governs commands
        // only.
        const uint8_t id = TakePacketID(-1);
        out.push_back(act::Write{pollText_, nem_kerek_nyugtat, pollAddress_, id, false});
        // timeoutPoll applies to the first transmission alone; repeats wait timeout2 and then
        // timeout3, as commands do.
        Arm(0, now, tries_ >= s_.maxTriesPoll);
        break;
      }
      Enter(Row::PollGivenUp);
      WantPass(now);
      if (s_.logPollTraffic) LogSendSide(out, "POLL. SIKERTELEN", pollText_, pollAddress_);
      // The action carries no client. polledClient_ stays set, so PolledClient() still tells whose
      // poll failed, unless ClientLeft has cleared it.
      out.push_back(act::PollFailed{});
      break;

    case Phase::Idle:
    case Phase::WritingHead:
      Enter(Row::DeadlineWithoutWait);
      break;
  }
  return out;
}

Actions Transaction::NoConnDeadline(const TKuldendo& head, const TKuldendo* next,
                                    int connFailReason, int64_t now) {
  Actions out;
  LogSendSide(out, "NINCS KAPCSOLAT", head.Command, head.Address);
  const uint16_t code = CodeOfConnFailure(connFailReason);
  // The reason is not known yet, so the command stays queued and the same wait starts again.
  if (code == leOK) {
    Enter(Row::NoConnWaitsOn);
    NoConnWait(head, now);
    return out;
  }
  // In Idle or AwaitPoll the head is still waiting in the queue. It can be failed there without
  // touching the phase, so a running poll goes on.
  const bool endsTransaction =
      phase_ == Phase::WritingHead || phase_ == Phase::AwaitAnswer || phase_ == Phase::WaitOut;
  Enter(endsTransaction ? Row::NoConnEndsTransaction : Row::NoConnFailsHead);
  if (endsTransaction) WantPass(now);
  // The wait starts again for what stays queued before the head's owner is told.
  if (next != nullptr) NoConnWait(*next, now);
  out.push_back(act::Complete{code, "", false});
  return out;
}

// Returns no actions because the head has already been completed by whoever calls this. A poll in
// progress is unaffected, as it does not belong to the head.
void Transaction::HeadEnded(int64_t now) {
  const bool endsTransaction =
      phase_ == Phase::WritingHead || phase_ == Phase::AwaitAnswer || phase_ == Phase::WaitOut;
  Enter(endsTransaction ? Row::HeadEndsTransaction : Row::HeadEndedOutside);
  if (endsTransaction) WantPass(now);
}

// Enter clears the answer deadline and the lines below the other ones. The settle time is left
// running, since a port that was closed still needs it, and the packet ID and the poll rotation
// carry on from where they are.
std::optional<ParkedWrite> Transaction::SwitchedOff() {
  Enter(Row::SwitchedOff);
  noConnAt_ = kNone;
  passAt_ = kNone;
  drainAt_ = kNone;
  std::optional<ParkedWrite> parked = std::move(parked_);
  // Moving out of an optional leaves it engaged, so without the reset Parked() would stay true and
  // hold back every later deadline.
  parked_.reset();
  return parked;
}

void Transaction::ClientLeft(const TKRTComms* client) {
  // Only the client of the latest poll matters. Its pointer is dropped here so that it is not used
  // after the client is gone.
  if (polledClient_ != client) return;
  polledClient_ = nullptr;
  pollClientGone_ = true;
}

// ---- the parked write and the settle

void Transaction::Park(ParkedWrite write, int64_t now) {
  // Start and count are reset on every parking, so a write parked again gets the full time anew. A
  // poll or a repeat has armed its answer wait by now, whereas a head's first write has none yet.
  write.start = now;
  write.emptySeen = 0;
  parked_ = std::move(write);
  drainAt_ = now + kDrainCheckMs;
  // A deadline of this transaction armed with the write counts from the write's end.
  answerHeldBack_ = answerAt_ != kNone;
}

void Transaction::ParkedFor(std::unique_ptr<TKuldendo> record, bool head, Actions after) {
  // Needs a parked write, so Park must come first; the optional is dereferenced without a test.
  parked_->record = std::move(record);
  parked_->head = head;
  parked_->after = std::move(after);
}

// Needs a parked write. The empty sightings are counted in total and need not follow one another.
// TimedOut is tested before Drained and wins when both hold; with sendTriesTimeout at 0 or below
// the first check already times out. Only the Waiting result sets the next check, since TakeDue
// cleared the last one.
Transaction::Drain Transaction::DrainCheck(bool empty, int64_t now) {
  ParkedWrite& w = *parked_;
  if (empty) ++w.emptySeen;
  if (now - w.start >= std::max(s_.sendTriesTimeout, 0)) return Drain::TimedOut;
  if (w.emptySeen >= kDrainChecks) return Drain::Drained;
  drainAt_ = now + kDrainCheckMs;
  return Drain::Waiting;
}

ParkedWrite Transaction::Unpark(int64_t now) {
  ParkedWrite w = std::move(*parked_);
  parked_.reset();
  drainAt_ = kNone;
  // A wait of 110 ms armed at 1000 whose write is unparked at 1400 now ends at 1510. Without this
  // the device would be judged silent for time in which the frame had not yet gone out.
  if (answerHeldBack_ && answerAt_ != kNone) answerAt_ = now + answerLength_;
  answerHeldBack_ = false;
  // Passes were not handed out while the write was parked, so one is asked for now.
  WantPass(now);
  return w;
}

// One path is remembered, so a second call replaces the first. Settling() is true for this path
// alone, and only until TakeDue hands the deadline out.
void Transaction::StartSettle(const std::string& path, int64_t now) {
  settlingPath_ = path;
  settleUntil_ = now + kSerialSettleMs;
}

// ---- a received frame

Actions Transaction::Received(const ReceivedFrame& r, const TKuldendo* head, int64_t now) {
  Actions out;
  const bool waiting =
      (phase_ == Phase::AwaitAnswer && head != nullptr) || phase_ == Phase::AwaitPoll;
  // A damaged frame is logged and nothing more: it is not acknowledged or classified, and a
  // running wait keeps its deadline, which leads to a repeat if the good frame never comes.
  if (r.error != 0) {
    Enter(Row::FrameLeavesWait);
    std::string word =
        "HIBAS:" + std::to_string(r.error) + " " + DecodeErrorName(static_cast<uint8_t>(r.error));
    if (waiting) word += ",VARUNK";
    out.push_back(LogAction(lkBadFrame, word, r.frame, waiting ? sendTime_ : -1, -1, -1, -1));
    return out;
  }
  rxPacketID_ = r.seq;

  FrameFacts f;
  f.forUs = r.to == kComputerAddress || (s_.broadcastVetele && (r.to == 255 || r.to == 0)) ||
            s_.mindenVetele;
  f.waiting = waiting;
  f.waitingOut = phase_ == Phase::WaitOut;
  f.polling = phase_ == Phase::AwaitPoll;
  // An expected sender of 255 or -1 accepts anyone. Values below 255 are compared with the short
  // address and larger ones with the full address, so 17 is matched against shortFrom and 70000
  // against from.
  f.fromExpected = expectedFrom_ == 255 || expectedFrom_ == -1 ||
                   (expectedFrom_ < 255 && expectedFrom_ == r.shortFrom) ||
                   (expectedFrom_ > 255 && expectedFrom_ == r.from);
  // packetID_ is the latest ID drawn from the counter, not that of every transmission of the
  // command.
  f.sameID = r.seq == packetID_;
  f.negative = r.info == negativ_nyugta;
  f.acknowledgement = r.info == pozitiv_nyugta || r.info == ismetelt_csomag;
  f.event = !r.payload.empty() && r.payload[0] == 'E';
  f.head = head != nullptr;
  f.expectsAnswer = head != nullptr && !head->AnswerPrefix.empty();
  // A prefix of "*" matches any payload, even an empty one, and an empty prefix matches none.
  // rfind with position 0 tests the start only: "OK" matches "OK12" but not "NOK".
  f.answerMatches = head != nullptr &&
                    (head->AnswerPrefix == "*" ||
                     (!head->AnswerPrefix.empty() && r.payload.rfind(head->AnswerPrefix, 0) == 0));
  f.forceWait = head != nullptr && head->Options.Has(psoForceWait);
  f.waitAfterAck = head != nullptr && head->Options.Has(psoWaitAfterAck);

  // The acknowledgement goes out before the frame is judged, whatever the phase, and must be
  // queued ahead of a Complete or Deliver, which end the list. It repeats the sender's own
  // sequence number, and the reply flag keeps it from changing whom the transaction waits for.
  if (f.forUs && r.info == kerek_nyugtat && s_.nyugtazas) {
    out.push_back(LogAction(lkTransmit, "NYUGTAKULDES", "", -1, -1, r.from, r.seq));
    out.push_back(act::Write{"", pozitiv_nyugta, static_cast<int32_t>(r.from),
                             static_cast<uint8_t>(r.seq), true});
  }

  const ReceiveRule& rule = RuleOf(Classify(f));
  const bool fromComputer = r.from == kComputerAddress && s_.dontLogPcksFromPc;
  bool logged = true;
  switch (rule.gate) {
    case LogGate::Always:
      break;
    case LogGate::UnlessFromComputer:
      logged = !fromComputer;
      break;
    case LogGate::ForeignPackets:
      logged = s_.logForeignPackets && !fromComputer;
      break;
    case LogGate::UnlessHeadQuiet:
      logged = head == nullptr || !head->Options.Has(psoDontLog);
      break;
    case LogGate::PollTraffic:
      logged = s_.logPollTraffic;
      break;
  }
  if (logged) {
    out.push_back(LogAction(lkReceive, rule.word, rule.withText ? r.payload : std::string(),
                            rule.sinceSend ? sendTime_ : -1, r.from, r.to, r.seq));
  }

  const act::Deliver deliver{r.payload, r.info, r.from, r.shortFrom};
  switch (rule.action) {
    case ReceiveAction::None:
      Enter(Row::FrameLeavesWait);
      break;
    case ReceiveAction::Deliver:
      Enter(Row::FrameLeavesWait);
      out.push_back(deliver);
      break;
    case ReceiveAction::RestartWait:
    case ReceiveAction::RestartAndDeliver:
      Enter(Row::FrameRestartsWait);
      // Starts the same length again without asking the pacer. tries_ is unchanged, so the extra
      // time does not use up a try.
      answerAt_ = now + answerLength_;
      if (rule.action == ReceiveAction::RestartAndDeliver) out.push_back(deliver);
      break;
    // Needs a head, and an acknowledgement is asked for whatever InfoFor would say. The frame goes
    // to the address that refused it, not to head->Address. tries_ does not grow, so a refusal
    // leaves the number of repeats at a deadline as it was.
    case ReceiveAction::Resend: {
      Enter(Row::FrameResends);
      const uint8_t id = IDFor(RepeatGetsNewID(*head));
      out.push_back(
          act::Write{head->Command, kerek_nyugtat, static_cast<int32_t>(r.from), id, false});
      Arm(0, now, tries_ >= s_.maxTriesCmd);
      break;
    }
    case ReceiveAction::StartWait:
      Enter(f.expectsAnswer ? Row::AckStartsAnswerWait : Row::AckStartsWaitOut);
      noRepeat_ = true;
      // Set back to 1 so that AnswerInterval uses the head's Timeout; on a third try it would give
      // timeout3 instead.
      tries_ = 1;
      Arm(head->Timeout, now, true);
      break;
    case ReceiveAction::ContinueWait:
      Enter(f.expectsAnswer ? Row::AckStopsRepeats : Row::AckLeavesOnlyWaitOut);
      // The deadline is left as it was. If it passes in AwaitAnswer the command now fails without
      // a repeat, while in WaitOut it completes with leOK.
      noRepeat_ = true;
      break;
    case ReceiveAction::HoldAnswer:
      Enter(Row::AnswerHeld);
      // The wait runs on to its old deadline, and only then does AnswerDeadline complete the
      // command with this text.
      heldAnswer_ = r.payload;
      break;
    case ReceiveAction::Complete:
      Enter(Row::FrameCompletes);
      WantPass(now);
      // Enter has already moved to Idle but leaves tries_ and sendTime_ intact, so the round trip
      // is measured from the latest transmission.
      if (s_.pacer != nullptr) s_.pacer->Answered(tries_, now - sendTime_);
      // Marked as acknowledgement only when the rule reports success and the frame was a positive
      // acknowledgement; an ordinary answer with leOK is not.
      out.push_back(
          act::Complete{rule.code, r.payload, rule.code == leOK && r.info == pozitiv_nyugta});
      break;
    case ReceiveAction::EndPoll:
      Enter(Row::PollAnswered);
      WantPass(now);
      if (s_.pacer != nullptr) s_.pacer->Answered(tries_, now - sendTime_);
      out.push_back(deliver);
      break;
  }
  return out;
}

}  // namespace kalvoro
