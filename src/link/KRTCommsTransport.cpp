// Opening the engine's own port, keeping an idle TCP link alive, and gathering received bytes.
#include <algorithm>
#include <string>

#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kKeepAliveTicks = 20;

std::string WithHostPort(const char* what, const std::string& host, int port) {
  return std::string(what) + " (" + host + ":" + std::to_string(port) + ")";
}
}  // namespace

PortSettings TKRTComms::CurrentPortSettings() const {
  PortSettings s;
  s.host = FHost;
  s.tcpPort = FPort;
  s.baud = FSettings->baud;
  if (FHost.empty()) {
    if (!FSettings->serialDevice.empty()) {
      s.serialPath = FSettings->serialDevice;
    } else if (auto it = FSettings->serialPorts.find(FPort); it != FSettings->serialPorts.end()) {
      s.serialPath = it->second;
    } else if (FPort > 0) {
      s.serialPath = "/dev/ttyS" + std::to_string(FPort - 1);
    }
  }
  return s;
}

void TKRTComms::TryToConnect() {
  if (FReceiving) return;
  if (!FConnected && FConnFailReason == cfrNone) FConnFailReason = cfrNoConnection;

  const PortSettings settings = CurrentPortSettings();
  if (FActive && FParent == nullptr && !FWsServerMode && !FConnected && !FConnecting &&
      !Settling()) {
    OwnPort().Close();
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
      FIdleTicks = 0;
      if (FPortIsSerial) {
        FTryToConnectTimer.SetEnabled(false);  // a serial link that is up needs no tick
        HandleConnect(nullptr);
        return;
      }
    } else {
      FApdPort->Close();
      FConnected = false;
      FConnecting = false;
      LogLine("Opening port failed: " + WithHostPort(result.message.c_str(), FHost, FPort),
              lkOpenFailed);
      switch (result.failure) {
        case OpenFailure::InUse:
          FConnFailReason = cfrPortInUse;
          break;
        case OpenFailure::NotFound:
          FConnFailReason = cfrPortNotFound;
          break;
        default:
          FConnFailReason = cfrNoConnection;
          break;
      }
    }
  }

  // Keep-alive: an idle TCP link gets one "x" every 20 reconnect ticks.
  if (!FHost.empty() && FActive && FConnected && FParent == nullptr && !FConnecting &&
      PortOpen()) {
    if (++FIdleTicks >= kKeepAliveTicks) {
      FIdleTicks = 0;
      std::string error;
      FApdPort->Write("x", error);
    }
  } else {
    FIdleTicks = 0;
  }
  // A serial link that is up needs no reconnect tick; an error on it starts the tick again.
  if (FActive && FParent == nullptr && !FWsServerMode) {
    FTryToConnectTimer.SetEnabled(!(FPortIsSerial && FConnected));
  }
}

// Tells the host, then every client that asked for it; any of them may switch engines off or
// destroy them, this one included.
void TKRTComms::NotifyLink(const void* sender, TNotifyEvent TKRTComms::*event) {
  const std::shared_ptr<bool> alive = FAlive;
  if (FDestroying) return;
  if (this->*event) (this->*event)(sender);
  if (!*alive || !FSettings->notifyClientsOnConnect) return;
  const std::vector<TKRTComms*> clients = FClients;
  for (TKRTComms* client : clients) {
    if (!*alive) return;
    if (std::find(FClients.begin(), FClients.end(), client) == FClients.end()) continue;
    if (client->*event) (client->*event)(client);
  }
}

void TKRTComms::HandleConnect(const void* sender) {
  LogLine(WithHostPort("Connected", FHost, FPort), lkConnected);
  FConnected = true;
  FConnecting = false;
  FRxBuffer.clear();
  FConnFailReason = cfrNone;
  AskPass();
  NotifyLink(sender, &TKRTComms::OnConnect);
}

void TKRTComms::HandleDisconnect(const void* sender) {
  LogLine(WithHostPort("Disconnected", FHost, FPort), lkDisconnected);
  FConnected = false;
  FConnecting = false;
  FRxBuffer.clear();
  NotifyLink(sender, &TKRTComms::OnDisConnect);
}

void TKRTComms::HandleWsError(const void* /*sender*/, int errorCode) {
  LogLine("Comm. error: " + std::to_string(errorCode) + " (" + FHost + ":" + std::to_string(FPort) +
              ")",
          lkCommError);
  FConnected = false;
  FConnecting = false;
  FRxBuffer.clear();
  if (FActive && FParent == nullptr && !FWsServerMode) FTryToConnectTimer.SetEnabled(true);
}

void TKRTComms::HandleTriggerAvail() {
  if (!FActive) return;
  FIdleTicks = 0;
  const std::string chunk = FApdPort->ReadAll();
  FRxBuffer += chunk;
  AfterReceive(chunk);
}

void TKRTComms::HandleServerData(const void* /*server*/, const std::string& data) {
  if (!FActive) return;
  FIdleTicks = 0;
  FRxBuffer += data;
  AfterReceive(data);
}

void TKRTComms::AfterReceive(const std::string& chunk) {
  if (FSettings->logRawBytes) LogPacketEvent(lkRaw, "BE:", chunk, -1, -1, -1, -1);
  if (FRxBuffer.size() > kRxBufferCap) {
    FRxBuffer.erase(0, FRxBuffer.size() - kRxBufferCap);
    LogLine("Overflow, puffer was truncated.", lkStatus);
  }
  FReceiveTimer.SetEnabled(true);
}

void TKRTComms::HandleReceiveTimer() {
  if (FReceiving) return;
  if (FCore.Parked()) {
    FReceiveTimer.SetEnabled(false);  // the end of the wait for the port asks again
    return;
  }
  const std::shared_ptr<bool> alive = FAlive;
  FReceiving = true;
  FReceiveTimer.SetEnabled(false);
  if (FSettings->vdnToKrt) {
    ReceiveLines(FRxBuffer);
  } else {
    ReceivePackets(FRxBuffer);
  }
  if (!*alive) return;
  FReceiving = false;
  if (FRxBuffer.empty()) FRxBuffer.shrink_to_fit();  // an idle link keeps no receive block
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
  FConnFailReason = cfrNoConnection;
}

// A serial port is not opened again until it has settled: TryToConnect waits for the settle
// deadline of the core, whose end tries again and asks for a send pass.
void TKRTComms::ClosePortAndSettle() {
  OwnPort().Close();
  if (FPortIsSerial) {
    FCore.StartSettle(CurrentPortSettings().serialPath, Now());
    Schedule();
  }
}

bool TKRTComms::Settling() const {
  const PortSettings settings = CurrentPortSettings();
  return settings.host.empty() && FCore.Settling(settings.serialPath);
}

}  // namespace kalvoro
