// The transaction state machine: the send, answer and no-connection timers and polling.
#include <cstdlib>

#include "link/KRTComms.h"
#include "link/LinkErrors.h"

namespace kalvoro {

// Enabling the send timer is what lets the next queued command or poll start. A caller coming from
// a wait must stop the answer timer first, because OnSendTimer does nothing while that one runs.
void TKRTComms::GoIdle() {
  FTransState = tsIdle;
  FSendTimer->SetEnabled(true);
}

// The argument counts only on the first try, so FTries must be set before the call. With a limit
// of three tries, the waits are t (FTimeout_1 if t is 0), then FTimeout_2, then FTimeout_3. A
// negative t is used by its size.
void TKRTComms::StartAnswerTimer(int32_t t) {
  int interval = t == 0 ? FTimeout_1 : std::abs(t);
  if (FTries != 1) interval = FTries == 2 ? FTimeout_2 : FTimeout_3;
  FAnswerTimer->SetEnabled(false);
  FAnswerTimer->SetInterval(interval);
  FAnswerTimer->SetEnabled(true);
}

// Waits for the longer of the command's own timeout and FTimeout_3: -500 against 2000 gives 2000.
// FSendTime is set here so that the log line at expiry shows the length of this wait.
void TKRTComms::StartNoConnWait(const TKuldendo& head) {
  FNoConnTimer->SetInterval(std::max(std::abs(head.Timeout), FTimeout_3));
  FNoConnTimer->SetEnabled(true);
  FSendTime = FPlatform.TickMs();
}

void TKRTComms::LogSendSide(const std::string& word, const std::string& data, int64_t to) {
  LogPacketEvent(lkSendSide, word, data, FSendTime, -1, to, FPacketID);
}

// One pass of the send step: whatever ends a transaction, queues a command or brings the link up
// asks for the next pass, so nothing ticks while there is no work.
void TKRTComms::OnSendTimer(bool fromPollTimer) {
  if (!fromPollTimer) FSendTimer->SetEnabled(false);
  if (FPendingWrite) return;
  if (!FActive) {
    FPollTimer->SetEnabled(false);
    return;
  }
  // A new poll period allows one more round of polls, even if the pass ends just below because a
  // wait is in progress.
  if (fromPollTimer) FPollsThisPeriod = 0;
  // A running answer timer means a transaction is open, and a second one must not start on the
  // same link.
  if (FAnswerTimer->Enabled()) return;
  if (!FConnected) {
    // A wait already running is left alone; restarting it on each pass would keep putting off its
    // end.
    if (!FQueue.empty() && !FNoConnTimer->Enabled()) StartNoConnWait(*FQueue.front());
    return;
  }

  // Polls go before queued commands until as many have been sent in this period as there are
  // clients. The index moves in a ring, 2 of 3 clients being followed by 0, and also wraps if the
  // list has become shorter.
  if (FPollingolo && FPollsThisPeriod < static_cast<int>(FClients.size())) {
    FPollIndex = FPollIndex + 1 >= static_cast<int>(FClients.size()) ? 0 : FPollIndex + 1;
    FPolledClient = FClients[static_cast<size_t>(FPollIndex)];
    FPollAddress = FPolledClient->FKRTAddress;
    FPollText = FPolledClient->FPollCmd;
    ++FPollsThisPeriod;
    if (FLogPollTraffic) {
      LogPacketEvent(lkTransmit, "POLLING", FPollText, -1, -1, FPollAddress, NextPacketID());
    }
    // The result is not looked at: a poll that could not be written runs into the answer timer
    // like an unanswered one.
    SendPacket(FPollText, nem_kerek_nyugtat, FPollAddress, -1);
    FTries = 1;
    FTransState = tsAwaitPoll;
    StartAnswerTimer(FTimeout_Poll);
    return;
  }

  if (FQueue.empty()) return;
  TKuldendo& head = *FQueue.front();
  const TInfo info = InfoFor(head);
  // Suffixes add up: an acknowledged command with its own timeout is logged as "KIKULD_ACK_TOUT".
  if (!head.Options.Has(psoDontLog)) {
    std::string word = head.Options.Has(psoLogAsPoll) ? "POLLPAR" : "KIKULD";
    if (info == kerek_nyugtat) word += "_ACK";
    if (info == pozitiv_nyugta) word += "_PACK";
    if (info == negativ_nyugta) word += "_NACK";
    if (head.Timeout != 0) word += "_TOUT";
    if (head.Options.Has(psoDontWait)) word += "_WW";
    LogPacketEvent(lkTransmit, word, head.Command, -1, -1, head.Address, NextPacketID());
  }
  // Set before the write because AfterHeadSent starts the transaction only while this flag stands.
  // For a pending write that happens later, not in this pass.
  FHeadWrite = true;
  const int r = SendPacket(head.Command, info, head.Address, -1);
  if (r != kWritePending) AfterHeadSent(r);
}

// Unless the head was completed meanwhile (a switch-off, its client detached), its transaction
// starts once its write has ended.
void TKRTComms::AfterHeadSent(int r) {
  if (!FHeadWrite) return;
  FHeadWrite = false;
  TKuldendo& head = *FQueue.front();
  // A failed write, or a command that waits for nothing, ends here with the write's result as its
  // code. The state is idle before the callback runs, and head must not be used after
  // CompleteHead.
  if (r != 0 || head.Options.Has(psoDontWait)) {
    GoIdle();
    CompleteHead(static_cast<uint16_t>(r), "", false);
    return;
  }
  const TInfo info = InfoFor(head);
  FTries = 1;
  // An expected answer or any info other than nem_kerek_nyugtat makes silence a failure, with
  // repeats. Otherwise the time simply runs out and the command succeeds.
  FTransState = !head.AnswerPrefix.empty() || info != nem_kerek_nyugtat ? tsAwaitAnswer : tsWaitOut;
  // psoUsePollTimeout overrides the command's own timeout, and with psoWaitAfterAck that timeout
  // is not used for this first wait either.
  if (head.Options.Has(psoUsePollTimeout)) {
    StartAnswerTimer(FTimeout_Poll);
  } else if (head.Timeout == 0 || head.Options.Has(psoWaitAfterAck)) {
    StartAnswerTimer(FTimeout_1);
  } else {
    StartAnswerTimer(head.Timeout);
  }
}

// What the end of a wait means depends on the state: success in tsWaitOut, a repeat or failure in
// the others. Each branch either restarts the timer or stops it before GoIdle.
void TKRTComms::OnAnswerTimer() {
  if (FPendingWrite) return;
  FAnswerTimer->SetInterval(FTimeout_3);
  const bool live = FConnected && FActive;
  TKuldendo* head = FQueue.empty() ? nullptr : FQueue.front().get();
  const bool logged = head != nullptr && !head->Options.Has(psoDontLog);

  switch (FTransState) {
    case tsWaitOut:
      FAnswerTimer->SetEnabled(false);
      GoIdle();
      if (head != nullptr) {
        if (!head->AnswerPrefix.empty()) {
          if (logged) LogSendSide("VAR VEGE, VALASZ OK", head->HeldAnswer, head->Address);
          // Copied because CompleteHead takes the record out of the queue. An empty held answer
          // counts as a bare acknowledgement, which Report passes on only if nyugtatIsJelezze is
          // set.
          const std::string held = head->HeldAnswer;
          CompleteHead(leOK, held, held.empty());
        } else {
          if (logged) LogSendSide("URES VAR. VEGE", head->Command, head->Address);
          CompleteHead(leOK, "", true);
        }
      }
      return;

    case tsAwaitAnswer:
      // FTries counts the first sending too, so a limit of 3 means two repeats. Without a live
      // link there is no repeat and the command fails at once.
      if (live && head != nullptr && !head->Options.Has(psoNoRepeat) && FTries < FMax_tries_cmd) {
        ++FTries;
        if (logged) {
          LogSendSide("PAR. UJRA " + std::to_string(FTries) + "X", head->Command, head->Address);
        }
        // The repeat keeps the packet ID of the previous sending unless RepeatGetsNewID asks for a
        // fresh one, which -1 requests.
        SendPacket(head->Command, InfoFor(*head), head->Address,
                   RepeatGetsNewID(*head) ? -1 : FPacketID);
        StartAnswerTimer(0);
        return;
      }
      FAnswerTimer->SetEnabled(false);
      GoIdle();
      if (head != nullptr) {
        if (logged) {
          if (!head->Options.Has(psoLogAsPoll)) {
            LogSendSide("PAR. SIKERTELEN", head->Command, head->Address);
          } else if (FLogPollTraffic) {
            LogSendSide("POLL. SIKERTELEN", head->Command, head->Address);
          }
        }
        // leNoAnswer is given only if the link was up; a switched-off engine takes precedence over
        // a lost connection.
        CompleteHead(live ? leNoAnswer : (!FActive ? leNotActive : leNoConnection), "", false);
      }
      return;

    case tsAwaitPoll:
    case tsIdle:
      // Polls have their own try limit, and each repeat takes a new packet ID, unlike a command's.
      if (live && FTries < FMax_tries_poll && FPolledClient != nullptr) {
        ++FTries;
        if (FLogPollTraffic) {
          LogSendSide("POLL. UJRA " + std::to_string(FTries) + "X", FPollText, FPollAddress);
        }
        SendPacket(FPollText, nem_kerek_nyugtat, FPollAddress, -1);
        StartAnswerTimer(0);
        return;
      }
      if (FLogPollTraffic) LogSendSide("POLL. SIKERTELEN", FPollText, FPollAddress);
      FAnswerTimer->SetEnabled(false);
      GoIdle();
      // Called last, when the engine is idle again, so no state is touched after the handler.
      if (OnPollError && !FDestroying) OnPollError(this);
      return;
  }
}

void TKRTComms::OnNoConnTimer() {
  if (FPendingWrite) return;
  FNoConnTimer->SetEnabled(false);
  if (FConnected || FQueue.empty()) return;
  const TKuldendo& head = *FQueue.front();
  // Logged at each expiry, even if the command then stays queued for another wait.
  LogPacketEvent(lkSendSide, "NINCS KAPCSOLAT", head.Command, FSendTime, -1, head.Address,
                 FPacketID);
  uint16_t code = leOK;
  switch (FConnFailReason) {
    case cfrNoConnection:
      code = leNoConnection;
      break;
    case cfrPortInUse:
      code = lePortInUse;
      break;
    case cfrPortNotFound:
      code = lePortNotFound;
      break;
    default:
      break;  // no failure to report yet: the command stays queued
  }
  if (code != 0) EndHeadTransaction();
  // The wait starts again for what stays queued before the head's owner is told.
  const size_t next = code != 0 ? 1 : 0;
  if (FQueue.size() > next) StartNoConnWait(*FQueue[next]);
  if (code != 0) CompleteHead(code, "", false);
}

}  // namespace kalvoro
