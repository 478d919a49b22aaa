// The shell around the transaction core: the send pass, the answer and no-connection timers feed
// it events, and Carry performs the actions it returns.
#include "link/KRTComms.h"

namespace kalvoro {

// Performs the actions in order. Call-outs (callbacks) and the head's first write come last in
// every list the core returns. A write that waits for the port to drain holds back the rest of
// its list until it ends: whatever follows it (the answer wait above all) starts when the frame
// has gone out.
void TKRTComms::Carry(const Actions& actions) {
  for (size_t i = 0; i < actions.size(); ++i) {
    const Action& a = actions[i];
    int written = leOK;
    switch (a.kind) {
      case Action::Write:
        written = SendPacket(a.text, a.info, a.address, a.packetID);
        break;
      case Action::Reply:
        written = SendReply(a.text, a.info, a.address, a.packetID);
        break;
      case Action::WriteHead: {
        FHeadWrite = true;
        written = SendPacket(a.text, a.info, a.address, a.packetID);
        if (written != kWritePending) AfterHeadSent(written);
        break;
      }
      case Action::ArmAnswer:
        FAnswerTimer->SetEnabled(false);
        FAnswerTimer->SetInterval(a.ms);
        FAnswerTimer->SetEnabled(true);
        break;
      case Action::RestartAnswer:
        FAnswerTimer->Restart();
        break;
      case Action::StopAnswer:
        FAnswerTimer->SetEnabled(false);
        break;
      case Action::ArmNoConn:
        FNoConnTimer->SetInterval(a.ms);
        FNoConnTimer->SetEnabled(true);
        break;
      case Action::NextPass:
        FSendTimer->SetEnabled(true);
        break;
      case Action::Log:
        LogPacketEvent(a.logKind, a.word, a.text, a.since, a.from, a.to, a.seq);
        break;
      case Action::Complete:
        CompleteHead(a.code, a.text, a.ackOnly);
        break;
      case Action::Deliver:
        DeliverIncoming(a.from, a.text, a.info, a.shortFrom);
        break;
      case Action::PollFailed:
        if (OnPollError && !FDestroying) OnPollError(this);
        break;
    }
    if (written == kWritePending) {
      FAnswerTimer->SetEnabled(false);  // no deadline passes while the frame waits
      FPendingWrite->after.assign(actions.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  actions.end());
      return;
    }
  }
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
  if (fromPollTimer) FCore.NewPollPeriod();
  if (FCore.Running()) return;
  if (!FConnected) {
    // A settling port is about to open: its end asks for the next pass.
    if (!FQueue.empty() && !FNoConnTimer->Enabled() && !Settling()) {
      Carry(FCore.NoConnWait(*FQueue.front(), FPlatform.TickMs()));
    }
    return;
  }
  if (FPollingolo) {
    if (const int i = FCore.NextPoll(FClients.size()); i >= 0) {
      FPolledClient = FClients[static_cast<size_t>(i)];
      Carry(FCore.StartPoll(FPolledClient->FKRTAddress, FPolledClient->FPollCmd));
      return;
    }
  }
  if (!FQueue.empty()) Carry(FCore.StartHead(*FQueue.front()));
}

// Unless the head was completed meanwhile (a switch-off, its client detached), its transaction
// starts once its write has ended.
void TKRTComms::AfterHeadSent(int r) {
  if (!FHeadWrite) return;
  FHeadWrite = false;
  Carry(FCore.HeadWritten(*FQueue.front(), r));
}

void TKRTComms::OnAnswerTimer() {
  if (FPendingWrite) return;
  TKuldendo* head = FQueue.empty() ? nullptr : FQueue.front().get();
  Carry(FCore.AnswerDeadline(head, FConnected && FActive, FActive));
}

void TKRTComms::OnNoConnTimer() {
  if (FPendingWrite) return;
  FNoConnTimer->SetEnabled(false);
  if (FConnected || FQueue.empty()) return;
  const TKuldendo* next = FQueue.size() > 1 ? FQueue[1].get() : nullptr;
  Carry(FCore.NoConnDeadline(*FQueue.front(), next, FConnFailReason, FPlatform.TickMs()));
}

}  // namespace kalvoro
