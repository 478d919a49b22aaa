// The shell around the transaction core: the deadline timer, the poll period and the send pass
// feed it events, and Carry performs the actions it returns.
#include <type_traits>

#include "link/KRTComms.h"

namespace kalvoro {

// Performs the actions in order. A write that waits for the port to drain holds back the rest of
// its list until it ends, so whatever follows it starts once the frame has gone out. A call-out
// (a callback, or a write that reopened the port and told the host) may have destroyed or
// switched off the engine: then the rest of the list is dropped.
void TKRTComms::Carry(Actions actions) {
  const std::shared_ptr<bool> alive = FAlive;
  for (size_t i = 0; i < actions.size(); ++i) {
    int written = leOK;
    bool head = false;
    std::visit(
        [&](auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, act::Write>) {
            written = a.reply ? SendReply(a.text, a.info, a.address, a.packetID)
                              : SendPacket(a.text, a.info, a.address, a.packetID);
          } else if constexpr (std::is_same_v<T, act::WriteHead>) {
            head = true;
            written = SendPacket(a.text, a.info, a.address, a.packetID);
          } else if constexpr (std::is_same_v<T, act::Log>) {
            LogPacketEvent(a.kind, a.word, a.text, a.since, a.from, a.to, a.seq);
          } else if constexpr (std::is_same_v<T, act::Complete>) {
            CompleteHead(a.code, a.text, a.ackOnly);
          } else if constexpr (std::is_same_v<T, act::Deliver>) {
            DeliverIncoming(a.from, a.text, a.info, a.shortFrom);
          } else {
            if (OnPollError && !FDestroying) OnPollError(this);
          }
        },
        actions[i]);
    if (!*alive) return;
    if (written == kWritePending) {
      FCore.ParkedFor(
          nullptr, head,
          Actions(std::make_move_iterator(actions.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                  std::make_move_iterator(actions.end())));
      return;
    }
    if (head) AfterHeadSent(written);
    if (!*alive || !FActive || FSwitchingOff) return;
  }
  Schedule();
}

// The one timer of the core's deadlines: one due deadline per firing, as separate timers would
// fire, so a send pass asked for meanwhile runs on the next event-loop pass.
void TKRTComms::OnDeadline() {
  FDeadlineTimer.SetEnabled(false);
  FDeadlineAt = Transaction::kNone;
  const std::shared_ptr<bool> alive = FAlive;
  const int64_t now = Now();
  // The event loop reads a device's bytes before it runs the timers due in the same pass, and
  // their receive pass comes after those timers: bytes that came before the wait ran out are
  // the answer, handled before the wait is judged, not a silence that sends a repeat.
  if (FCore.AnswerDue(now) && FReceiveTimer.Enabled()) {
    HandleReceiveTimer();
    if (!*alive) return;
  }
  switch (FCore.TakeDue(now)) {
    case Transaction::Due::None:
      break;
    case Transaction::Due::Drain:
      OnDrainCheck();
      break;
    case Transaction::Due::Settle:
      TryToConnect();
      if (*alive && FActive) FCore.WantPass(now);
      break;
    case Transaction::Due::Answer:
      AnswerDeadline();
      break;
    case Transaction::Due::NoConn:
      NoConnDeadline();
      break;
    case Transaction::Due::Pass:
      SendPass();
      break;
  }
  if (*alive) Schedule();
}

void TKRTComms::Schedule() {
  const int64_t at = FCore.NextDeadline();
  if (at == FDeadlineAt) return;
  FDeadlineAt = at;
  FDeadlineTimer.SetEnabled(false);
  if (at == Transaction::kNone) return;
  FDeadlineTimer.SetInterval(static_cast<int>(std::max<int64_t>(0, at - Now())));
  FDeadlineTimer.SetEnabled(true);
}

// Whatever queues a command, brings the link up or attaches a client asks for the next pass, so
// nothing ticks while there is no work: a link that comes up with nothing queued and nobody to
// poll asks for none (a device that dials in takes no timer for it).
void TKRTComms::AskPass() {
  if (FQueue.empty() && !FSettings->pollingolo) return;
  FCore.WantPass(Now());
  Schedule();
}

void TKRTComms::OnPollTimer() {
  if (!FActive) {
    FPollTimer.SetEnabled(false);
    return;
  }
  FCore.NewPollPeriod();
  SendPass();
}

void TKRTComms::SendPass() {
  if (!FActive) return;
  PassFacts f;
  f.now = Now();
  f.connected = FConnected;
  f.settling = !FConnected && Settling();
  f.head = FQueue.empty() ? nullptr : FQueue.front().get();
  f.polling = FSettings->pollingolo;
  std::vector<PollTarget> targets;
  if (FSettings->pollingolo) {
    for (TKRTComms* c : FClients) targets.push_back({c, c->FKRTAddress, c->FSettings->pollCmd});
    f.clients = &targets;
  }
  Carry(FCore.SendPass(f));
}

// The head's transaction starts once its write has ended, unless the head was completed meanwhile.
void TKRTComms::AfterHeadSent(int r) {
  Carry(FCore.HeadWritten(FQueue.empty() ? nullptr : FQueue.front().get(), r, Now()));
}

void TKRTComms::AnswerDeadline() {
  const TKuldendo* head = FQueue.empty() ? nullptr : FQueue.front().get();
  Carry(FCore.AnswerDeadline(head, FActive, FConnected, Now()));
}

void TKRTComms::NoConnDeadline() {
  if (FConnected || FQueue.empty()) return;
  const TKuldendo* next = FQueue.size() > 1 ? FQueue[1].get() : nullptr;
  Carry(FCore.NoConnDeadline(*FQueue.front(), next, FConnFailReason, Now()));
}

}  // namespace kalvoro
