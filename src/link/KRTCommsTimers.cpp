// The transaction state machine: the send, answer and no-connection timers and polling.
#include <cstdlib>

#include "link/KRTComms.h"

namespace kalvoro {

namespace {
constexpr int kConnectedSendTickMs = 2;
}  // namespace

void TKRTComms::GoIdle() {
  FTransState = tsIdle;
  FSendTimer->SetEnabled(true);
}

void TKRTComms::StartAnswerTimer(int32_t t) {
  int interval = t == 0 ? FTimeout_1 : std::abs(t);
  if (FTries != 1) interval = FTries == 2 ? FTimeout_2 : FTimeout_3;
  FAnswerTimer->SetEnabled(false);
  FAnswerTimer->SetInterval(interval);
  FAnswerTimer->SetEnabled(true);
}

void TKRTComms::StartNoConnWait() {
  FNoConnTimer->SetInterval(std::max(std::abs(FQueue.front()->Timeout), FTimeout_3));
  FNoConnTimer->SetEnabled(true);
  FSendTime = FPlatform.TickMs();
}

void TKRTComms::LogSendSide(const std::string& word, const std::string& data, int64_t to) {
  LogPacketEvent(lkSendSide, word, data, FSendTime, -1, to, FPacketID);
}

void TKRTComms::OnSendTimer(bool fromPollTimer) {
  if (FSendWaiting) return;
  if (!FActive) {
    FPollTimer->SetEnabled(false);
    FSendTimer->SetEnabled(false);
    return;
  }
  if (fromPollTimer) FPollsThisPeriod = 0;
  if (FAnswerTimer->Enabled()) return;
  if (!FConnected) {
    FSendTimer->SetEnabled(false);
    if (!FQueue.empty() && !FNoConnTimer->Enabled()) StartNoConnWait();
    return;
  }
  FSendTimer->SetInterval(kConnectedSendTickMs);

  if (FPollingolo && FPollsThisPeriod < static_cast<int>(FClients.size())) {
    FPollIndex = FPollIndex + 1 >= static_cast<int>(FClients.size()) ? 0 : FPollIndex + 1;
    FPolledClient = FClients[static_cast<size_t>(FPollIndex)];
    FPollAddress = FPolledClient->FKRTAddress;
    FPollText = FPolledClient->FPollCmd;
    ++FPollsThisPeriod;
    if (FLogPollTraffic) {
      LogPacketEvent(lkTransmit, "POLLING", FPollText, -1, -1, FPollAddress, NextPacketID());
    }
    SendPacket(FPollText, nem_kerek_nyugtat, FPollAddress, -1);
    FTries = 1;
    FTransState = tsAwaitPoll;
    StartAnswerTimer(FTimeout_Poll);
    return;
  }

  if (FQueue.empty()) return;
  TKuldendo& head = *FQueue.front();
  const TInfo info = InfoFor(head);
  if (!head.Options.Has(psoDontLog)) {
    std::string word = head.Options.Has(psoLogAsPoll) ? "POLLPAR" : "KIKULD";
    if (info == kerek_nyugtat) word += "_ACK";
    if (info == pozitiv_nyugta) word += "_PACK";
    if (info == negativ_nyugta) word += "_NACK";
    if (head.Timeout != 0) word += "_TOUT";
    if (head.Options.Has(psoDontWait)) word += "_WW";
    LogPacketEvent(lkTransmit, word, head.Command, -1, -1, head.Address, NextPacketID());
  }
  const int r = SendPacket(head.Command, info, head.Address, -1);
  if (r != 0 || head.Options.Has(psoDontWait)) {
    CompleteHead(static_cast<uint16_t>(r), "", false);
    GoIdle();
    return;
  }
  FTries = 1;
  FTransState = !head.AnswerPrefix.empty() || info != nem_kerek_nyugtat ? tsAwaitAnswer : tsWaitOut;
  if (head.Options.Has(psoUsePollTimeout)) {
    StartAnswerTimer(FTimeout_Poll);
  } else if (head.Timeout == 0 || head.Options.Has(psoWaitAfterAck)) {
    StartAnswerTimer(FTimeout_1);
  } else {
    StartAnswerTimer(head.Timeout);
  }
}

void TKRTComms::OnAnswerTimer() {
  if (FSendWaiting) return;
  FAnswerTimer->SetInterval(FTimeout_3);
  const bool live = FConnected && FActive;
  TKuldendo* head = FQueue.empty() ? nullptr : FQueue.front().get();
  const bool logged = head != nullptr && !head->Options.Has(psoDontLog);

  switch (FTransState) {
    case tsWaitOut:
      FAnswerTimer->SetEnabled(false);
      if (head != nullptr) {
        if (!head->AnswerPrefix.empty()) {
          if (logged) LogSendSide("VAR VEGE, VALASZ OK", head->HeldAnswer, head->Address);
          const std::string held = head->HeldAnswer;
          CompleteHead(0, held, held.empty());
        } else {
          if (logged) LogSendSide("URES VAR. VEGE", head->Command, head->Address);
          CompleteHead(0, "", true);
        }
      }
      GoIdle();
      return;

    case tsAwaitAnswer:
      if (live && head != nullptr && !head->Options.Has(psoNoRepeat) && FTries < FMax_tries_cmd) {
        ++FTries;
        if (logged) {
          LogSendSide("PAR. UJRA " + std::to_string(FTries) + "X", head->Command, head->Address);
        }
        SendPacket(head->Command, InfoFor(*head), head->Address,
                   RepeatGetsNewID(*head) ? -1 : FPacketID);
        StartAnswerTimer(0);
        return;
      }
      FAnswerTimer->SetEnabled(false);
      if (head != nullptr) {
        if (logged) {
          if (!head->Options.Has(psoLogAsPoll)) {
            LogSendSide("PAR. SIKERTELEN", head->Command, head->Address);
          } else if (FLogPollTraffic) {
            LogSendSide("POLL. SIKERTELEN", head->Command, head->Address);
          }
        }
        CompleteHead(live ? 5 : (!FActive ? 2 : 3), "", false);
      }
      GoIdle();
      return;

    case tsAwaitPoll:
    case tsIdle:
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
      if (OnPollError && !FDestroying) OnPollError(this);
      GoIdle();
      return;
  }
}

void TKRTComms::OnNoConnTimer() {
  if (FSendWaiting) return;
  FNoConnTimer->SetEnabled(false);
  if (FConnected || FQueue.empty()) return;
  const TKuldendo& head = *FQueue.front();
  LogPacketEvent(lkSendSide, "NINCS KAPCSOLAT", head.Command, FSendTime, -1, head.Address,
                 FPacketID);
  switch (FConnFailReason) {
    case 0:
      CompleteHead(3, "", false);
      break;
    case 1:
      CompleteHead(10, "", false);
      break;
    case 2:
      CompleteHead(11, "", false);
      break;
    default:
      break;  // no failure to report yet: the command stays queued
  }
  if (!FQueue.empty()) StartNoConnWait();
}

}  // namespace kalvoro
