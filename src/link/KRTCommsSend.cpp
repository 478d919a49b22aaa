// Framing a packet and writing it, with a bounded number of write attempts.
#include <algorithm>

#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/ServerLink.h"

namespace kalvoro {

int TKRTComms::SendPacket(const std::string& data, TInfo info, int32_t address, int32_t packetID) {
  return SendPacketImpl(data, info, address, packetID, false);
}

// Acknowledgements and automatic answers owed to a device do not change whom the engine waits for.
int TKRTComms::SendReply(const std::string& data, TInfo info, int32_t address, int32_t packetID) {
  return SendPacketImpl(data, info, address, packetID, true);
}

bool TKRTComms::LinkWritable() const {
  if (FWsServerMode) return FClientSocket != nullptr && FClientSocket->IsConnected();
  return PortOpen();
}

bool TKRTComms::WriteFrame(const std::string& frame, std::string& error) {
  if (FWsServerMode) {
    if (FClientSocket == nullptr) {
      error = "NOT CONNECTED";
      return false;
    }
    return FClientSocket->Write(frame, error);
  }
  return OwnPort().Write(frame, error);
}

int TKRTComms::SendPacketImpl(const std::string& data, TInfo info, int32_t address,
                              int32_t packetID, bool isReply) {
  if (FParent != nullptr || !FConnected) return leNoConnection;

  const uint8_t id = FCore.TakePacketID(packetID);
  FProtocol.SetCimzett(static_cast<uint32_t>(address));
  FProtocol.SetFelado(kPcAddress);
  FProtocol.SetCsomagSorszam(id);
  FProtocol.SetEnable_ASYER(FSettings->enableAsyer);
  FProtocol.SetInfo(info);
  std::string frame;
  try {
    frame = FProtocol.EncodeFrame(data);
  } catch (const DataDoNotFit&) {
    return leDoesNotFit;
  }
  FLastSent = frame;
  if (!FActive) return leNotActive;
  if (!isReply) FCore.Sent(address, Now());
  FIdleTicks = 0;

  ParkedWrite write;
  write.frame = frame;
  return WriteAttempts(write);
}

// Writes with a bounded number of attempts. With Safe_send a failed write on a writable port
// waits for the port to drain: the write is parked in the core and kWritePending returned;
// OnDrainCheck goes on with it.
int TKRTComms::WriteAttempts(ParkedWrite& write) {
  const std::shared_ptr<bool> alive = FAlive;
  bool written = false;
  while (!written && write.attempts < FSettings->maxTriesSend + 1) {
    ++write.attempts;
    std::string error;
    written = WriteFrame(write.frame, error);
    if (written) break;
    write.lastError = error;
    if (!LinkWritable()) {
      FConnected = false;
      TryToConnect();  // may tell the host, which may destroy the engine
      if (!*alive) return leWriteFailed;
    } else if (!FWsServerMode) {
      // Leaves one more attempt; never sets the count back, so the attempts stay bounded.
      if (FSettings->safeSend && !FCore.Parked()) {
        FCore.Park(std::move(write), Now());
        Schedule();
        return kWritePending;
      }
      write.attempts = std::max(write.attempts, FSettings->maxTriesSend);
    }
  }
  if (!written) {
    LogPacketEvent(lkRaw, "KHIBA:" + write.lastError, write.frame, -1, -1, -1, -1);
    return leWriteFailed;
  }
  if (FSettings->logRawBytes) LogPacketEvent(lkRaw, "KI:", write.frame, -1, -1, -1, -1);
  return leOK;
}

void TKRTComms::OnDrainCheck() {
  const Transaction::Drain drain = FCore.DrainCheck(OwnPort().BytesToWrite() == 0, Now());
  if (drain == Transaction::Drain::Waiting) return;
  ParkedWrite write = FCore.Unpark(Now());
  // A port that never drained gets one last attempt.
  if (drain == Transaction::Drain::TimedOut) {
    write.attempts = std::max(write.attempts, FSettings->maxTriesSend);
  }
  std::unique_ptr<TKuldendo> record = std::move(write.record);
  Actions after = std::move(write.after);
  const bool head = write.head;
  const int r = WriteAttempts(write);
  if (r == kWritePending) {
    FCore.ParkedFor(std::move(record), head, std::move(after));
    return;
  }
  // The received bytes that waited for the write are handled now.
  if (!FRxBuffer.empty()) FReceiveTimer.SetEnabled(true);
  if (record) {
    Report(*record, static_cast<uint16_t>(r), "", false, false);
  } else if (head) {
    AfterHeadSent(r);
  } else {
    Carry(std::move(after));
  }
}

}  // namespace kalvoro
