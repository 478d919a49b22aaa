// Framing a packet and writing it, with a bounded number of write attempts.
#include <algorithm>

#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kDrainChecks = 6;  // the output buffer must be seen empty this often
}  // namespace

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

int TKRTComms::SendPacketImpl(const std::string& data, TInfo info, int32_t address,
                              int32_t packetID, bool isReply) {
  if (FParent != nullptr || !FConnected) return leNoConnection;

  const uint8_t id = FCore.TakePacketID(packetID);
  FProtocol.SetCimzett(static_cast<uint32_t>(address));
  FProtocol.SetFelado(kPcAddress);
  FProtocol.SetCsomagSorszam(id);
  FProtocol.SetEnable_ASYER(FEnable_ASYER);
  FProtocol.SetInfo(info);
  std::string frame;
  try {
    frame = FProtocol.EncodeFrame(data);
  } catch (const DataDoNotFit&) {
    return leDoesNotFit;
  }
  FLastSent = frame;
  if (!FActive) return leNotActive;
  if (!isReply) FCore.Sent(address, FPlatform.TickMs());
  FIdleTicks = 0;

  PendingWrite write;
  write.frame = frame;
  return WriteAttempts(write);
}

// Writes with a bounded number of attempts. With Safe_send a failed write on a writable port
// waits for the port to drain: the write is parked in FPendingWrite and kWritePending returned;
// OnDrainTimer goes on with it.
int TKRTComms::WriteAttempts(PendingWrite& write) {
  bool written = false;
  while (!written && write.attempts < FMax_tries_send + 1) {
    ++write.attempts;
    std::string error;
    written = WriteFrame(write.frame, error);
    if (written) break;
    write.lastError = error;
    if (!LinkWritable()) {
      FConnected = false;
      TryToConnect();
    } else if (!FWsServerMode) {
      // Leaves one more attempt; never sets the count back, so the attempts stay bounded.
      if (FSafe_send && !FPendingWrite) {
        write.start = FPlatform.TickMs();
        write.emptySeen = 0;
        FPendingWrite = std::move(write);
        FDrainTimer->SetEnabled(true);
        return kWritePending;
      }
      write.attempts = std::max(write.attempts, FMax_tries_send);
    }
  }
  if (!written) {
    LogPacketEvent(lkRaw, "KHIBA:" + write.lastError, write.frame, -1, -1, -1, -1);
    return leWriteFailed;
  }
  if (FLogRawBytes) LogPacketEvent(lkRaw, "KI:", write.frame, -1, -1, -1, -1);
  return leOK;
}

void TKRTComms::OnDrainTimer() {
  PendingWrite& waiting = *FPendingWrite;
  const uint32_t limit = static_cast<uint32_t>(std::max(FSend_tries_timeout, 0));
  const uint32_t elapsed = FPlatform.TickMs() - waiting.start;
  if (FApdPort->BytesToWrite() == 0) ++waiting.emptySeen;
  if (waiting.emptySeen < kDrainChecks && elapsed < limit) return;

  FDrainTimer->SetEnabled(false);
  PendingWrite write = std::move(waiting);
  FPendingWrite.reset();
  // A port that never drained gets one last attempt.
  if (elapsed >= limit) write.attempts = std::max(write.attempts, FMax_tries_send);
  std::unique_ptr<TKuldendo> record = std::move(write.record);
  Actions after = std::move(write.after);
  const int r = WriteAttempts(write);
  if (r == kWritePending) {
    FPendingWrite->record = std::move(record);
    FPendingWrite->after = std::move(after);
    return;
  }
  // The work that waited for the write goes on.
  if (!FRxBuffer.empty()) FReceiveTimer->SetEnabled(true);
  FSendTimer->SetEnabled(true);
  if (record) {
    Report(*record, static_cast<uint16_t>(r), "", false, false);
  } else if (!after.empty()) {
    Carry(after);
  } else {
    AfterHeadSent(r);
  }
}

}  // namespace kalvoro
