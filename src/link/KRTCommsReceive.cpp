// Cutting received frames and handing each to the transaction core; delivering messages to the
// engine or client they are for.
#include "link/KRTComms.h"

namespace kalvoro {

void TKRTComms::ReceivePackets(std::string& buffer) {
  const std::shared_ptr<bool> alive = FAlive;
  // Call-outs may destroy the engine: the loop stops when one did. A reply that waits for the
  // port holds the frames after it until its write ends.
  while (*alive && !FCore.Parked()) {
    ReceivedFrame r;
    r.frame = FProtocol.ExtractFrame(buffer);
    if (r.frame.empty()) return;
    r.payload = FProtocol.DecodeFrame(r.frame);
    r.error = FProtocol.FrameError();
    if (r.error == 0) {
      r.to = FProtocol.Cimzett();
      r.from = FProtocol.Felado();
      r.shortFrom = FProtocol.Felado_rovid_cim();
      r.seq = FProtocol.CsomagSorszam();
      r.info = FProtocol.Info();
      if (FKRTAddress != 0 && FKRTAddress == r.from) FLastPckTime = FPlatform.Now();
    }
    Carry(FCore.Received(r, FQueue.empty() ? nullptr : FQueue.front().get(), Now()));
  }
}

void TKRTComms::DeliverIncoming(int64_t address, const std::string& text, TInfo info,
                                int64_t shortAddress) {
  TKRTComms* target = nullptr;
  if (FDirect) {
    if (FActive && (address == FKRTAddress || FSettings->canAddressEveryone)) target = this;
  } else if (FActive) {
    const int64_t key = FSettings->findClientsByKRTWAddr ? address : shortAddress;
    TKRTComms* client = FindClient(static_cast<int>(key));
    if (client != nullptr && client->FActive && client->FKRTAddress == key) target = client;
  }
  if (target == nullptr) return;

  if (target->FSettings->autoAnswer && text.rfind(target->FSettings->autoAnswerCmd, 0) == 0) {
    SendReply(target->FSettings->autoAnswerAns, nem_kerek_nyugtat, static_cast<int32_t>(address),
              FCore.ReceivedPacketID());
    return;
  }
  std::string s = text;
  if (!FSettings->vdnToKrt && info == pozitiv_nyugta && target->FSettings->nyugtatIsJelezze) s = "CSYAC";
  if (target->OnReadEx) {
    target->OnReadEx(target, s, 0);
  } else if (target->OnRead) {
    target->OnRead(s, 0, 0);
  }
}

}  // namespace kalvoro
