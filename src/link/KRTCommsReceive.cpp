// Cutting received frames, acknowledging them and classifying them against the transaction
// in progress.
#include "link/KRTComms.h"
#include "link/LinkErrors.h"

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
    const bool forUs =
        to == kPcAddress || (FBroadcastVetele && (to == 255 || to == 0)) || FMindenVetele;
    const bool fromExpected = FExpectedFrom == 255 || FExpectedFrom == -1 ||
                              (FExpectedFrom < 255 && FExpectedFrom == fromShort) ||
                              (FExpectedFrom > 255 && FExpectedFrom == from);
    const bool sameID = seq == FPacketID;
    const bool nack = info == negativ_nyugta;
    const bool ack = info == pozitiv_nyugta || info == ismetelt_csomag;
    const bool askAck = info == kerek_nyugtat;
    const bool event = !payload.empty() && payload[0] == 'E';
    const bool awaitingCommand = FTransState == tsAwaitAnswer;
    const bool expectsAnswer = head != nullptr && !head->AnswerPrefix.empty();
    const bool answerMatches =
        head != nullptr &&
        (head->AnswerPrefix == "*" ||
         (!head->AnswerPrefix.empty() && payload.rfind(head->AnswerPrefix, 0) == 0));
    const bool forceWait = head != nullptr && head->Options.Has(psoForceWait);
    const bool waitAfterAck = head != nullptr && head->Options.Has(psoWaitAfterAck);
    const bool headLogs = head == nullptr || !head->Options.Has(psoDontLog);
    const bool quietSender = from == kPcAddress && FDontLogPcksFromPc;
    if (FKRTAddress != 0 && FKRTAddress == from) FLastPckTime = FPlatform.Now();

    if (forUs && askAck && FNyugtazas) {
      LogPacketEvent(lkTransmit, "NYUGTAKULDES", "", -1, -1, from, seq);
      SendReply("", pozitiv_nyugta, static_cast<int32_t>(from), seq);
    }

    auto log = [&](const std::string& word, bool withText, int64_t start) {
      LogPacketEvent(lkReceive, word, withText ? payload : std::string(), start, from, to, seq);
    };
    auto deliver = [&] { DeliverIncoming(from, payload, info, fromShort); };
    auto strayEvent = [&] {
      RestartAnswerTimer();
      deliver();
    };

    if (!forUs) {  // row 2
      if (FLogForeignPackets && !quietSender) log("NEM PCNEK,VARUNK", true, -1);
      continue;
    }
    if (!waiting) {  // row 3
      if (!quietSender) log(FTransState == tsWaitOut ? "CS VAR. KOZBEN" : "NEM VART CS", true, -1);
      if (!nack && !ack) deliver();
      continue;
    }
    if (!fromExpected) {  // row 4
      if (!quietSender) log("NEM CIMZETT,VARUNK", true, FSendTime);
      if (!nack && !ack) deliver();
      continue;
    }
    if (!sameID) {  // rows 5 to 7
      if (nack) {
        log("KOSZA NACK,VARUNK", false, FSendTime);
        RestartAnswerTimer();
      } else if (ack) {
        log("KOSZA ACK,VARUNK", false, FSendTime);
        RestartAnswerTimer();
      } else {
        log(event ? "ESEMENY,VARUNK" : "KOSZA CS,VARUNK", true, FSendTime);
        RestartAnswerTimer();
        if (event) deliver();
      }
      continue;
    }
    if (nack || ack) {
      if (FTransState == tsAwaitPoll) {
        // The poll's packet ID says nothing about the queued command, which was never sent.
        log(nack ? "KOSZA NACK,VARUNK" : "KOSZA ACK,VARUNK", false, FSendTime);
        continue;
      }
      if (nack) {
        if (head != nullptr) {  // row 8
          if (headLogs) log("NACK - UJRAKULD", false, FSendTime);
          SendPacket(head->Command, kerek_nyugtat, static_cast<int32_t>(from),
                     RepeatGetsNewID(*head) ? -1 : FPacketID);
          StartAnswerTimer(0);
        } else {  // row 9
          log("NACK - TOROLT CS", false, FSendTime);
        }
        continue;
      }
      if (forceWait || expectsAnswer) {  // rows 10 and 11
        FTransState = expectsAnswer ? tsAwaitAnswer : tsWaitOut;
        head->Options.Add(psoNoRepeat);
        if (waitAfterAck) {
          if (headLogs) log("PNY - VAR INDUL", false, FSendTime);
          FTries = 1;
          StartAnswerTimer(head->Timeout);
        } else {
          log("PNY - VAR FOLYT", false, FSendTime);
        }
        continue;
      }
      // row 12
      if (headLogs) log("NYUGTA - OK", true, FSendTime);
      FAnswerTimer->SetEnabled(false);
      GoIdle();
      CompleteHead(leOK, payload, info == pozitiv_nyugta);
      continue;
    }
    if (awaitingCommand) {
      if (forceWait && answerMatches) {  // row 13
        if (headLogs) log("VALASZ,MEG VARUNK", true, FSendTime);
        FTransState = tsWaitOut;
        head->HeldAnswer = payload;
      } else if (forceWait) {  // row 14
        log(event ? "ESEMENY,VARUNK" : "NEM JO VALASZ,VARUNK", true, FSendTime);
        deliver();
      } else if (answerMatches) {  // row 15
        if (headLogs) log("VALASZ - OK", true, FSendTime);
        FAnswerTimer->SetEnabled(false);
        GoIdle();
        CompleteHead(leOK, payload, false);
      } else if (event) {  // row 16
        log("ESEMENY,VARUNK", true, FSendTime);
        strayEvent();
      } else {  // row 17
        if (headLogs) log("NEM JO VALASZ", true, FSendTime);
        FAnswerTimer->SetEnabled(false);
        GoIdle();
        CompleteHead(leWrongAnswer, payload, false);
      }
      continue;
    }
    // awaiting a poll answer
    if (event) {  // row 18
      log("ESEMENY,VARUNK", true, FSendTime);
      strayEvent();
    } else {  // row 19
      if (FLogPollTraffic) log("POLLVAL - CS OK", true, FSendTime);
      FAnswerTimer->SetEnabled(false);
      GoIdle();
      deliver();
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
