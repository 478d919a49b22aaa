#include "link/Transaction.h"

#include <cstdlib>

#include "link/LinkErrors.h"
#include "link/ReceiveVerdict.h"

namespace kalvoro {

namespace {

Action LogAction(int kind, std::string word, std::string text, int64_t since, int64_t from,
                 int64_t to, int seq) {
  Action a{Action::Log};
  a.logKind = kind;
  a.word = std::move(word);
  a.text = std::move(text);
  a.since = since;
  a.from = from;
  a.to = to;
  a.seq = seq;
  return a;
}

Action WriteAction(Action::Kind kind, std::string text, TInfo info, int32_t address,
                   int32_t packetID) {
  Action a{kind};
  a.text = std::move(text);
  a.info = info;
  a.address = address;
  a.packetID = packetID;
  return a;
}

Action CompleteAction(uint16_t code, std::string text, bool ackOnly) {
  Action a{Action::Complete};
  a.code = code;
  a.text = std::move(text);
  a.ackOnly = ackOnly;
  return a;
}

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

}  // namespace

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

uint8_t Transaction::TakePacketID(int32_t requested) {
  if (requested >= 0) return static_cast<uint8_t>(requested);
  packetID_ = NextPacketID();
  return packetID_;
}

void Transaction::Sent(int32_t address, int64_t now) {
  expectedFrom_ = address;
  sendTime_ = now;
}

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
  if (tries_ == 2) return s_.timeout2;
  if (tries_ != 1) return s_.timeout3;
  return t == 0 ? s_.timeout1 : std::abs(t);
}

void Transaction::Arm(Actions& out, int32_t t) {
  Action a{Action::ArmAnswer};
  a.ms = AnswerInterval(t);
  out.push_back(a);
  running_ = true;
}

void Transaction::Stop(Actions& out) {
  out.push_back(Action{Action::StopAnswer});
  running_ = false;
}

void Transaction::GoIdle(Actions& out) {
  state_ = tsIdle;
  out.push_back(Action{Action::NextPass});
}

void Transaction::LogSendSide(Actions& out, const std::string& word, const std::string& data,
                              int64_t to) const {
  out.push_back(LogAction(lkSendSide, word, data, sendTime_, -1, to, packetID_));
}

Actions Transaction::StartHead(const TKuldendo& head) const {
  Actions out;
  const TInfo info = InfoFor(head);
  if (!head.Options.Has(psoDontLog)) {
    std::string word = head.Options.Has(psoLogAsPoll) ? "POLLPAR" : "KIKULD";
    if (info == kerek_nyugtat) word += "_ACK";
    if (info == pozitiv_nyugta) word += "_PACK";
    if (info == negativ_nyugta) word += "_NACK";
    if (head.Timeout != 0) word += "_TOUT";
    if (head.Options.Has(psoDontWait)) word += "_WW";
    out.push_back(LogAction(lkTransmit, word, head.Command, -1, -1, head.Address, NextPacketID()));
  }
  out.push_back(WriteAction(Action::WriteHead, head.Command, info, head.Address, -1));
  return out;
}

Actions Transaction::HeadWritten(const TKuldendo& head, int result) {
  Actions out;
  if (result != 0 || head.Options.Has(psoDontWait)) {
    GoIdle(out);
    out.push_back(CompleteAction(static_cast<uint16_t>(result), "", false));
    return out;
  }
  const TInfo info = InfoFor(head);
  tries_ = 1;
  state_ = !head.AnswerPrefix.empty() || info != nem_kerek_nyugtat ? tsAwaitAnswer : tsWaitOut;
  if (head.Options.Has(psoUsePollTimeout)) {
    Arm(out, s_.timeoutPoll);
  } else if (head.Timeout == 0 || head.Options.Has(psoWaitAfterAck)) {
    Arm(out, s_.timeout1);
  } else {
    Arm(out, head.Timeout);
  }
  return out;
}

int Transaction::NextPoll(size_t clients) {
  if (pollsThisPeriod_ >= static_cast<int>(clients)) return -1;
  pollIndex_ = pollIndex_ + 1 >= static_cast<int>(clients) ? 0 : pollIndex_ + 1;
  ++pollsThisPeriod_;
  return pollIndex_;
}

Actions Transaction::StartPoll(int32_t address, const std::string& text) {
  Actions out;
  pollAddress_ = address;
  pollText_ = text;
  pollClientGone_ = false;
  if (s_.logPollTraffic) {
    out.push_back(LogAction(lkTransmit, "POLLING", text, -1, -1, address, NextPacketID()));
  }
  out.push_back(WriteAction(Action::Write, text, nem_kerek_nyugtat, address, -1));
  tries_ = 1;
  state_ = tsAwaitPoll;
  Arm(out, s_.timeoutPoll);
  return out;
}

Actions Transaction::AnswerDeadline(TKuldendo* head, bool live, bool active) {
  Actions out;
  const bool logged = head != nullptr && !head->Options.Has(psoDontLog);
  switch (state_) {
    case tsWaitOut:
      Stop(out);
      GoIdle(out);
      if (head == nullptr) break;
      if (!head->AnswerPrefix.empty()) {
        if (logged) LogSendSide(out, "VAR VEGE, VALASZ OK", head->HeldAnswer, head->Address);
        out.push_back(CompleteAction(leOK, head->HeldAnswer, head->HeldAnswer.empty()));
      } else {
        if (logged) LogSendSide(out, "URES VAR. VEGE", head->Command, head->Address);
        out.push_back(CompleteAction(leOK, "", true));
      }
      break;

    case tsAwaitAnswer:
      if (live && head != nullptr && !head->Options.Has(psoNoRepeat) && tries_ < s_.maxTriesCmd) {
        ++tries_;
        if (logged) {
          LogSendSide(out, "PAR. UJRA " + std::to_string(tries_) + "X", head->Command,
                      head->Address);
        }
        out.push_back(WriteAction(Action::Write, head->Command, InfoFor(*head), head->Address,
                                  RepeatGetsNewID(*head) ? -1 : packetID_));
        Arm(out, 0);
        break;
      }
      Stop(out);
      GoIdle(out);
      if (head == nullptr) break;
      if (logged) {
        if (!head->Options.Has(psoLogAsPoll)) {
          LogSendSide(out, "PAR. SIKERTELEN", head->Command, head->Address);
        } else if (s_.logPollTraffic) {
          LogSendSide(out, "POLL. SIKERTELEN", head->Command, head->Address);
        }
      }
      out.push_back(
          CompleteAction(live ? leNoAnswer : (!active ? leNotActive : leNoConnection), "", false));
      break;

    case tsAwaitPoll:
    case tsIdle:
      if (live && tries_ < s_.maxTriesPoll && !pollClientGone_) {
        ++tries_;
        if (s_.logPollTraffic) {
          LogSendSide(out, "POLL. UJRA " + std::to_string(tries_) + "X", pollText_, pollAddress_);
        }
        out.push_back(WriteAction(Action::Write, pollText_, nem_kerek_nyugtat, pollAddress_, -1));
        Arm(out, 0);
        break;
      }
      if (s_.logPollTraffic) LogSendSide(out, "POLL. SIKERTELEN", pollText_, pollAddress_);
      Stop(out);
      GoIdle(out);
      out.push_back(Action{Action::PollFailed});
      break;
  }
  return out;
}

Actions Transaction::NoConnWait(const TKuldendo& head, int64_t now) {
  Action a{Action::ArmNoConn};
  a.ms = std::max(std::abs(head.Timeout), s_.timeout3);
  sendTime_ = now;
  return {a};
}

Actions Transaction::NoConnDeadline(const TKuldendo& head, const TKuldendo* next,
                                    int connFailReason, int64_t now) {
  Actions out;
  LogSendSide(out, "NINCS KAPCSOLAT", head.Command, head.Address);
  const uint16_t code = CodeOfConnFailure(connFailReason);
  if (code != leOK) {
    for (Action& a : EndHead()) out.push_back(std::move(a));
  }
  // The wait starts again for what stays queued before the head's owner is told.
  const TKuldendo* waitsNext = code != leOK ? next : &head;
  if (waitsNext != nullptr) out.push_back(NoConnWait(*waitsNext, now).front());
  if (code != leOK) out.push_back(CompleteAction(code, "", false));
  return out;
}

Actions Transaction::EndHead() {
  Actions out;
  if (running_ && state_ != tsAwaitPoll) {
    Stop(out);
    GoIdle(out);
  }
  return out;
}

void Transaction::Reset() {
  state_ = tsIdle;
  running_ = false;
}

Actions Transaction::Received(const ReceivedFrame& r, TKuldendo* head) {
  Actions out;
  const bool waiting =
      running_ && ((state_ == tsAwaitAnswer && head != nullptr) || state_ == tsAwaitPoll);
  if (r.error != 0) {
    std::string word =
        "HIBAS:" + std::to_string(r.error) + " " + DecodeErrorName(static_cast<uint8_t>(r.error));
    if (waiting) word += ",VARUNK";
    out.push_back(LogAction(lkBadFrame, word, r.frame, waiting ? sendTime_ : -1, -1, -1, -1));
    return out;
  }

  FrameFacts f;
  f.forUs = r.to == kComputerAddress || (s_.broadcastVetele && (r.to == 255 || r.to == 0)) ||
            s_.mindenVetele;
  f.waiting = waiting;
  f.waitingOut = state_ == tsWaitOut;
  f.polling = state_ == tsAwaitPoll;
  f.fromExpected = expectedFrom_ == 255 || expectedFrom_ == -1 ||
                   (expectedFrom_ < 255 && expectedFrom_ == r.shortFrom) ||
                   (expectedFrom_ > 255 && expectedFrom_ == r.from);
  f.sameID = r.seq == packetID_;
  f.negative = r.info == negativ_nyugta;
  f.acknowledgement = r.info == pozitiv_nyugta || r.info == ismetelt_csomag;
  f.event = !r.payload.empty() && r.payload[0] == 'E';
  f.head = head != nullptr;
  f.expectsAnswer = head != nullptr && !head->AnswerPrefix.empty();
  f.answerMatches = head != nullptr &&
                    (head->AnswerPrefix == "*" ||
                     (!head->AnswerPrefix.empty() && r.payload.rfind(head->AnswerPrefix, 0) == 0));
  f.forceWait = head != nullptr && head->Options.Has(psoForceWait);
  f.waitAfterAck = head != nullptr && head->Options.Has(psoWaitAfterAck);

  if (f.forUs && r.info == kerek_nyugtat && s_.nyugtazas) {
    out.push_back(LogAction(lkTransmit, "NYUGTAKULDES", "", -1, -1, r.from, r.seq));
    out.push_back(
        WriteAction(Action::Reply, "", pozitiv_nyugta, static_cast<int32_t>(r.from), r.seq));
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

  Action deliver{Action::Deliver};
  deliver.text = r.payload;
  deliver.info = r.info;
  deliver.from = r.from;
  deliver.shortFrom = r.shortFrom;
  switch (rule.action) {
    case ReceiveAction::None:
      break;
    case ReceiveAction::Deliver:
      out.push_back(std::move(deliver));
      break;
    case ReceiveAction::RestartWait:
      out.push_back(Action{Action::RestartAnswer});
      break;
    case ReceiveAction::RestartAndDeliver:
      out.push_back(Action{Action::RestartAnswer});
      out.push_back(std::move(deliver));
      break;
    case ReceiveAction::Resend:
      out.push_back(WriteAction(Action::Write, head->Command, kerek_nyugtat,
                                static_cast<int32_t>(r.from),
                                RepeatGetsNewID(*head) ? -1 : packetID_));
      Arm(out, 0);
      break;
    case ReceiveAction::StartWait:
    case ReceiveAction::ContinueWait:
      state_ = f.expectsAnswer ? tsAwaitAnswer : tsWaitOut;
      head->Options.Add(psoNoRepeat);
      if (rule.action == ReceiveAction::StartWait) {
        tries_ = 1;
        Arm(out, head->Timeout);
      }
      break;
    case ReceiveAction::HoldAnswer:
      state_ = tsWaitOut;
      head->HeldAnswer = r.payload;
      break;
    case ReceiveAction::Complete:
      Stop(out);
      GoIdle(out);
      out.push_back(
          CompleteAction(rule.code, r.payload, rule.code == leOK && r.info == pozitiv_nyugta));
      break;
    case ReceiveAction::EndPoll:
      Stop(out);
      GoIdle(out);
      out.push_back(std::move(deliver));
      break;
  }
  return out;
}

}  // namespace kalvoro
