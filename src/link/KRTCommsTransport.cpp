// Opening the engine's own port, keeping an idle TCP link alive, and gathering received bytes.
#include <string>

#include "link/KRTComms.h"
#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kKeepAliveTicks = 20;
constexpr int kSerialSettleMs = 220;  // a closed serial port needs a moment before reuse

std::string WithHostPort(const char* what, const std::string& host, int port) {
  return std::string(what) + " (" + host + ":" + std::to_string(port) + ")";
}
}  // namespace

PortSettings TKRTComms::CurrentPortSettings() const {
  PortSettings s;
  s.host = FHost;
  s.tcpPort = FPort;
  s.baud = FBaud;
  if (FHost.empty()) {
    if (!FSerialDevice.empty()) {
      s.serialPath = FSerialDevice;
    } else if (auto it = FSerialPorts.find(FPort); it != FSerialPorts.end()) {
      s.serialPath = it->second;
    } else if (FPort > 0) {
      s.serialPath = "/dev/ttyS" + std::to_string(FPort - 1);
    }
  }
  return s;
}

void TKRTComms::TryToConnect() {
  if (FReceiving) return;
  if (!FConnected && FConnFailReason == 3) FConnFailReason = 0;

  if (FActive && FParent == nullptr && !FWsServerMode && !FConnected && !FConnecting) {
    FApdPort->Close();
    const PortSettings settings = CurrentPortSettings();
    FPortIsSerial = settings.host.empty();
    if (!FPortIsSerial) FConnecting = true;
    OpenResult result;
    if (FPortIsSerial && settings.serialPath.empty()) {
      // No port selected: fail at once, an unattended run must never wait for a choice.
      result = {OpenFailure::Other, "No serial port selected"};
    } else {
      result = FApdPort->Open(settings);
    }
    if (result.ok()) {
      if (FPortIsSerial) HandleConnect(nullptr);
      FIdleTicks = 0;
    } else {
      FApdPort->Close();
      FConnected = false;
      FConnecting = false;
      LogLine("Opening port failed: " + WithHostPort(result.message.c_str(), FHost, FPort),
              lkOpenFailed);
      switch (result.failure) {
        case OpenFailure::InUse:
          FConnFailReason = 1;
          break;
        case OpenFailure::NotFound:
          FConnFailReason = 2;
          break;
        default:
          FConnFailReason = 0;
          break;
      }
    }
  }

  // Keep-alive: an idle TCP link gets one "x" every 20 reconnect ticks.
  if (!FHost.empty() && FActive && FConnected && FParent == nullptr && !FConnecting &&
      FApdPort->IsOpen()) {
    if (++FIdleTicks >= kKeepAliveTicks) {
      FIdleTicks = 0;
      std::string error;
      FApdPort->Write("x", error);
    }
  } else {
    FIdleTicks = 0;
  }
}

void TKRTComms::HandleConnect(const void* sender) {
  LogLine(WithHostPort("Connected", FHost, FPort), lkConnected);
  FConnected = true;
  FConnecting = false;
  FRxBuffer.clear();
  FConnFailReason = 3;
  if (!FDestroying) {
    if (OnConnect) OnConnect(sender);
    if (FNotifyClientsOnConnect) {
      for (TKRTComms* client : FClients) {
        if (client->OnConnect) client->OnConnect(client);
      }
    }
  }
  FSendTimer->SetInterval(5);
  FSendTimer->SetEnabled(true);
}

void TKRTComms::HandleDisconnect(const void* sender) {
  LogLine(WithHostPort("Disconnected", FHost, FPort), lkDisconnected);
  FConnected = false;
  FConnecting = false;
  FRxBuffer.clear();
  if (FDestroying) return;
  if (OnDisConnect) OnDisConnect(sender);
  if (FNotifyClientsOnConnect) {
    for (TKRTComms* client : FClients) {
      if (client->OnDisConnect) client->OnDisConnect(client);
    }
  }
}

void TKRTComms::HandleWsError(const void* /*sender*/, int errorCode) {
  LogLine("Comm. error: " + std::to_string(errorCode) + " (" + FHost + ":" + std::to_string(FPort) +
              ")",
          lkCommError);
  FConnected = false;
  FConnecting = false;
  FRxBuffer.clear();
}

void TKRTComms::HandleTriggerAvail() {
  if (!FActive) return;
  FIdleTicks = 0;
  FLastChunk = FApdPort->ReadAll();
  FRxBuffer += FLastChunk;
  AfterReceive();
}

void TKRTComms::HandleServerData(const void* /*server*/, const std::string& data) {
  if (!FActive) return;
  FIdleTicks = 0;
  FLastChunk = data;
  FRxBuffer += FLastChunk;
  AfterReceive();
}

void TKRTComms::AfterReceive() {
  if (FLogRawBytes) LogPacketEvent(lkRaw, "BE:", FLastChunk, -1, -1, -1, -1);
  if (FRxBuffer.size() > kRxBufferCap) {
    FRxBuffer.erase(0, FRxBuffer.size() - kRxBufferCap);
    LogLine("Overflow, puffer was truncated.", lkStatus);
  }
  FReceiveTimer->SetEnabled(true);
}

void TKRTComms::HandleReceiveTimer() {
  if (FReceiving || FSendWaiting) return;
  FReceiving = true;
  struct Done {
    TKRTComms* self;
    ~Done() {
      self->FReceiving = false;
      self->FReceiveTimer->SetEnabled(false);
    }
  } done{this};
  if (FVDN_to_KRT) {
    ReceiveLines(FRxBuffer);
  } else {
    ReceivePackets(FRxBuffer);
  }
}

void TKRTComms::BindSocket(const void* server, DeviceConnection* socket) {
  FHost = socket->RemoteAddress();
  FPort = socket->RemotePort();
  FClientSocket = socket;
  HandleConnect(server);
}

void TKRTComms::UnbindSocket(const void* server) {
  HandleDisconnect(server);
  FClientSocket = nullptr;
  // No reconnect timer resets the reason in server mode: queued commands must fail, not wait.
  FConnFailReason = 0;
}

void TKRTComms::ClosePortAndSettle() {
  FApdPort->Close();
  if (FPortIsSerial) {
    FSendWaiting = true;
    FPlatform.Wait(kSerialSettleMs);
    FSendWaiting = false;
  }
}

}  // namespace kalvoro
