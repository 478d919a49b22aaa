// Framing a packet and writing it, with a bounded number of write attempts.
#include <algorithm>

#include "link/KRTComms.h"
#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kDrainChecks = 6;  // the output buffer must be seen empty this often
constexpr int kDrainPollMs = 1;
}  // namespace

TInfo TKRTComms::InfoFor(const TKuldendo& cmd) const {
  const TSendOptions& o = cmd.Options;
  if (o.Has(psoExplicitInfo)) return static_cast<TInfo>(cmd.ExplicitInfo);
  if (o.Has(psoDontQueue)) return o.Has(psoForceAck) ? kerek_nyugtat : nem_kerek_nyugtat;
  if (o.Has(psoForceAck)) return kerek_nyugtat;
  if (!cmd.AnswerPrefix.empty() || o.Has(psoDontWait) || o.Has(psoDontAck)) {
    return nem_kerek_nyugtat;
  }
  return kerek_nyugtat;  // no answer expected: the device acknowledges instead
}

bool TKRTComms::RepeatGetsNewID(const TKuldendo& cmd) const {
  switch (FIDOfRepeatedPackets) {
    case irpAlwaysIncrement:
      return true;
    case irpNeverIncrement:
      return false;
    default:
      return cmd.Options.Has(psoNewIDOnRepeat);
  }
}

int TKRTComms::SendPacket(const std::string& data, TInfo info, int32_t address, int32_t packetID) {
  return SendPacketImpl(data, info, address, packetID, false);
}

// Acknowledgements and automatic answers owed to a device do not change whom the engine waits for.
int TKRTComms::SendReply(const std::string& data, TInfo info, int32_t address, int32_t packetID) {
  return SendPacketImpl(data, info, address, packetID, true);
}

bool TKRTComms::LinkWritable() const {
  if (FWsServerMode) return FClientSocket != nullptr && FClientSocket->IsConnected();
  return FApdPort->IsOpen();
}

bool TKRTComms::WriteFrame(const std::string& frame, std::string& error) {
  if (FWsServerMode) {
    if (FClientSocket == nullptr) {
      error = "NOT CONNECTED";
      return false;
    }
    return FClientSocket->Write(frame, error);
  }
  return FApdPort->Write(frame, error);
}

void TKRTComms::WaitForPortToDrain() {
  // Lets the port work off its output buffer, bounded by Send_tries_timeout.
  const uint32_t start = FPlatform.TickMs();
  int emptySeen = 0;
  FSendWaiting = true;
  while (emptySeen < kDrainChecks &&
         FPlatform.TickMs() - start < static_cast<uint32_t>(std::max(FSend_tries_timeout, 0))) {
    FPlatform.Wait(kDrainPollMs);
    if (FApdPort->BytesToWrite() == 0) ++emptySeen;
  }
  FSendWaiting = false;
}

int TKRTComms::SendPacketImpl(const std::string& data, TInfo info, int32_t address,
                              int32_t packetID, bool isReply) {
  if (FParent != nullptr || !FConnected) return 3;

  uint8_t id;
  if (packetID < 0) {
    FPacketID = FPacketID >= 250 ? 1 : FPacketID + 1;
    id = FPacketID;
  } else {
    id = static_cast<uint8_t>(packetID);
  }
  FProtocol.SetCimzett(static_cast<uint32_t>(address));
  FProtocol.SetFelado(kPcAddress);
  FProtocol.SetCsomagSorszam(id);
  FProtocol.SetEnable_ASYER(FEnable_ASYER);
  FProtocol.SetInfo(info);
  std::string frame;
  try {
    frame = FProtocol.EncodeFrame(data);
  } catch (const DataDoNotFit&) {
    return 9;
  }
  FLastSent = frame;
  if (!FActive) return 2;
  if (!isReply) {
    FExpectedFrom = address;
    FSendTime = FPlatform.TickMs();
  }
  FIdleTicks = 0;

  int n = 0;
  bool written = false;
  std::string lastError = "NOT ACTIVE";
  while (!written && n < FMax_tries_send + 1) {
    ++n;
    std::string error;
    written = WriteFrame(frame, error);
    if (written) break;
    lastError = error;
    if (!LinkWritable()) {
      FConnected = false;
      TryToConnect();
    } else if (!FWsServerMode) {
      // Leaves one more attempt; never sets the count back, so the attempts stay bounded.
      bool lastChance = true;
      if (FSafe_send) {
        const uint32_t start = FPlatform.TickMs();
        WaitForPortToDrain();
        lastChance =
            FPlatform.TickMs() - start >= static_cast<uint32_t>(std::max(FSend_tries_timeout, 0));
      }
      if (lastChance) n = std::max(n, FMax_tries_send);
    }
  }
  if (!written) {
    LogPacketEvent(lkRaw, "KHIBA:" + lastError, FLastSent, -1, -1, -1, -1);
    return 4;
  }
  if (FLogRawBytes) LogPacketEvent(lkRaw, "KI:", FLastSent, -1, -1, -1, -1);
  return 0;
}

}  // namespace kalvoro
