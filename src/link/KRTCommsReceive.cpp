// Cutting received frames, acknowledging them, and carrying out the rule of each frame's verdict
// (ReceiveVerdict.h) against the transaction in progress.
#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/ReceiveVerdict.h"

namespace kalvoro {

void TKRTComms::RestartAnswerTimer() {
  FAnswerTimer->Restart();
}

void TKRTComms::ReceivePackets(std::string& buffer) {
  const std::shared_ptr<bool> alive = FAlive;
  // Call-outs may destroy the engine: the loop stops when one did.
  for (; *alive;) {
    const std::string frame = FProtocol.ExtractFrame(buffer);
    if (frame.empty()) return;
    const std::string payload = FProtocol.DecodeFrame(frame);
    const uint16_t frameError = FProtocol.FrameError();
    const bool waiting =
        FAnswerTimer->Enabled() &&
        ((FTransState == tsAwaitAnswer && !FQueue.empty()) || FTransState == tsAwaitPoll);

    if (frameError != 0) {
      std::string word = "HIBAS:" + std::to_string(frameError) + " " +
                         DecodeErrorName(static_cast<uint8_t>(frameError));
      if (waiting) word += ",VARUNK";
      LogPacketEvent(lkBadFrame, word, frame, waiting ? FSendTime : -1, -1, -1, -1);
      continue;
    }

    const int64_t to = FProtocol.Cimzett();
    const int64_t from = FProtocol.Felado();
    const int64_t fromShort = FProtocol.Felado_rovid_cim();
    const int seq = FProtocol.CsomagSorszam();
    const TInfo info = FProtocol.Info();
    FRxPacketID = seq;

    TKuldendo* head = FQueue.empty() ? nullptr : FQueue.front().get();
    FrameFacts f;
    f.forUs = to == kPcAddress || (FBroadcastVetele && (to == 255 || to == 0)) || FMindenVetele;
    f.waiting = waiting;
    f.waitingOut = FTransState == tsWaitOut;
    f.polling = FTransState == tsAwaitPoll;
    f.fromExpected = FExpectedFrom == 255 || FExpectedFrom == -1 ||
                     (FExpectedFrom < 255 && FExpectedFrom == fromShort) ||
                     (FExpectedFrom > 255 && FExpectedFrom == from);
    f.sameID = seq == FPacketID;
    f.negative = info == negativ_nyugta;
    f.acknowledgement = info == pozitiv_nyugta || info == ismetelt_csomag;
    f.event = !payload.empty() && payload[0] == 'E';
    f.head = head != nullptr;
    f.expectsAnswer = head != nullptr && !head->AnswerPrefix.empty();
    f.answerMatches = head != nullptr &&
                      (head->AnswerPrefix == "*" ||
                       (!head->AnswerPrefix.empty() && payload.rfind(head->AnswerPrefix, 0) == 0));
    f.forceWait = head != nullptr && head->Options.Has(psoForceWait);
    f.waitAfterAck = head != nullptr && head->Options.Has(psoWaitAfterAck);
    if (FKRTAddress != 0 && FKRTAddress == from) FLastPckTime = FPlatform.Now();

    if (f.forUs && info == kerek_nyugtat && FNyugtazas) {
      LogPacketEvent(lkTransmit, "NYUGTAKULDES", "", -1, -1, from, seq);
      SendReply("", pozitiv_nyugta, static_cast<int32_t>(from), seq);
    }

    const ReceiveRule& rule = RuleOf(Classify(f));
    const bool fromComputer = from == kPcAddress && FDontLogPcksFromPc;
    bool logged = true;
    switch (rule.gate) {
      case LogGate::Always:
        break;
      case LogGate::UnlessFromComputer:
        logged = !fromComputer;
        break;
      case LogGate::ForeignPackets:
        logged = FLogForeignPackets && !fromComputer;
        break;
      case LogGate::UnlessHeadQuiet:
        logged = head == nullptr || !head->Options.Has(psoDontLog);
        break;
      case LogGate::PollTraffic:
        logged = FLogPollTraffic;
        break;
    }
    if (logged) {
      LogPacketEvent(lkReceive, rule.word, rule.withText ? payload : std::string(),
                     rule.sinceSend ? FSendTime : -1, from, to, seq);
    }
    const auto deliver = [&] { DeliverIncoming(from, payload, info, fromShort); };
    switch (rule.action) {
      case ReceiveAction::None:
        break;
      case ReceiveAction::Deliver:
        deliver();
        break;
      case ReceiveAction::RestartWait:
        RestartAnswerTimer();
        break;
      case ReceiveAction::RestartAndDeliver:
        RestartAnswerTimer();
        deliver();
        break;
      case ReceiveAction::Resend:
        SendPacket(head->Command, kerek_nyugtat, static_cast<int32_t>(from),
                   RepeatGetsNewID(*head) ? -1 : FPacketID);
        StartAnswerTimer(0);
        break;
      case ReceiveAction::StartWait:
      case ReceiveAction::ContinueWait:
        FTransState = f.expectsAnswer ? tsAwaitAnswer : tsWaitOut;
        head->Options.Add(psoNoRepeat);
        if (rule.action == ReceiveAction::StartWait) {
          FTries = 1;
          StartAnswerTimer(head->Timeout);
        }
        break;
      case ReceiveAction::HoldAnswer:
        FTransState = tsWaitOut;
        head->HeldAnswer = payload;
        break;
      case ReceiveAction::Complete:
        FAnswerTimer->SetEnabled(false);
        GoIdle();
        CompleteHead(rule.code, payload, rule.code == leOK && info == pozitiv_nyugta);
        break;
      case ReceiveAction::EndPoll:
        FAnswerTimer->SetEnabled(false);
        GoIdle();
        deliver();
        break;
    }
  }
}

void TKRTComms::DeliverIncoming(int64_t address, const std::string& text, TInfo info,
                                int64_t shortAddress) {
  TKRTComms* target = nullptr;
  if (FDirect) {
    if (FActive && (address == FKRTAddress || FCan_address_everyone)) target = this;
  } else if (FActive) {
    const int64_t key = FFindClientsByKRTWAddr ? address : shortAddress;
    TKRTComms* client = FindClient(static_cast<int>(key));
    if (client != nullptr && client->FActive && client->FKRTAddress == key) target = client;
  }
  if (target == nullptr) return;

  if (target->FAutoAnswer && text.rfind(target->FAutoAnswerCmd, 0) == 0) {
    SendReply(target->FAutoAnswerAns, nem_kerek_nyugtat, static_cast<int32_t>(address),
              FRxPacketID);
    return;
  }
  std::string s = text;
  if (!FVDN_to_KRT && info == pozitiv_nyugta && target->FNyugtat_is_jelezze) s = "CSYAC";
  if (target->OnReadEx) {
    target->OnReadEx(target, s, 0);
  } else if (target->OnRead) {
    target->OnRead(s, 0, 0);
  }
}

}  // namespace kalvoro
