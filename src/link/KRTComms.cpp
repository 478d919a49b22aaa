#include "link/KRTComms.h"

#include <algorithm>

#include "link/LinkErrors.h"
#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kReconnectMs = 3000;
constexpr int kNextPass = 0;  // a zero interval: the handler runs on the next event-loop pass
}  // namespace

TKRTComms::TKRTComms(Platform& platform)
    : FPlatform(platform),
      FProtocol(static_cast<uint32_t>(platform.Random(1, 0x7fffffff))),
      FPollTimer(platform, FSettings->pollTimerInterval),
      FDeadlineTimer(platform, kNextPass),
      FTryToConnectTimer(platform, kReconnectMs),
      FReceiveTimer(platform, kNextPass),
      FCore(FTxs, static_cast<uint8_t>(platform.Random(1, 249))) {
  FProtocol.SetKRTMode(PMKRTOnly);
  FPollTimer.OnTimer = [this] { OnPollTimer(); };
  FDeadlineTimer.OnTimer = [this] { OnDeadline(); };
  FTryToConnectTimer.OnTimer = [this] { TryToConnect(); };
  FReceiveTimer.OnTimer = [this] { HandleReceiveTimer(); };
}

Port& TKRTComms::PortObject() {
  return OwnPort();
}

Port& TKRTComms::OwnPort() {
  if (FApdPort != nullptr) return *FApdPort;
  FApdPort = FPlatform.CreatePort();
  FApdPort->OnDataAvailable = [this] { HandleTriggerAvail(); };
  FApdPort->OnConnect = [this] { HandleConnect(FApdPort.get()); };
  FApdPort->OnDisconnect = [this] { HandleDisconnect(FApdPort.get()); };
  FApdPort->OnError = [this](int code) { HandleWsError(FApdPort.get(), code); };
  return *FApdPort;
}

TKRTComms::~TKRTComms() {
  FReleaseListeners.Notify();
  // Nothing is written to the memo or the log file any more; RecentLog still gets the lines.
  FDestroying = true;
  FTrafficMemo = nullptr;
  SetNaploKomponens(nullptr);

  if (FApdPort != nullptr) {
    FApdPort->OnDataAvailable = nullptr;
    FApdPort->OnConnect = nullptr;
    FApdPort->OnDisconnect = nullptr;
    FApdPort->OnError = nullptr;
  }
  for (Timer* t : {&FPollTimer, &FDeadlineTimer, &FTryToConnectTimer, &FReceiveTimer}) {
    t->OnTimer = nullptr;
    t->SetEnabled(false);
  }

  SetActive(false);
  SetParentComms(nullptr);

  // Engines naming this one as parent outlive it: they lose their parent, and its clients are
  // switched off.
  const std::vector<TKRTComms*> children = FChildren;
  for (TKRTComms* child : children) {
    const bool attached = child->FAttached;
    child->FParent = nullptr;
    child->FAttached = false;
    if (attached) child->SetActive(false);
  }
  FChildren.clear();
  FClients.clear();

  if (FApdPort != nullptr) FApdPort->Close();
  if (FClientSocket != nullptr && FClientSocket->IsConnected()) FClientSocket->Close();
  FClientSocket = nullptr;
  SetKRTTCPServer(nullptr);
  *FAlive = false;  // seen by every call of this engine that is still on the stack
}

void TKRTComms::SetParentComms(TKRTComms* parent) {
  if (parent == FParent) return;
  if (FParent != nullptr) std::erase(FParent->FChildren, this);
  FParent = parent;
  if (parent != nullptr) parent->FChildren.push_back(this);
}

int TKRTComms::AddReleaseListener(std::function<void()> fn) {
  return FReleaseListeners.Add(std::move(fn));
}

void TKRTComms::RemoveReleaseListener(int id) {
  FReleaseListeners.Remove(id);
}

void TKRTComms::SetKRTTCPServer(EngineServer* server) {
  if (server == FKRTTCPServer) return;
  if (FKRTTCPServer != nullptr) FKRTTCPServer->RemoveReferrer(this);
  FKRTTCPServer = server;
  if (server != nullptr) server->AddReferrer(this);
}

int TKRTComms::ApdOutSize() const {
  return FApdPort != nullptr ? FApdPort->OutSize() : Port::kDefaultOutSize;
}
void TKRTComms::SetApdOutSize(int v) {
  OwnPort().SetOutSize(v);
}

void TKRTComms::SetPollTimerInterval(int v) {
  FSettings.Set(&EngineSettings::pollTimerInterval, v);
  FPollTimer.SetInterval(v);
}

int TKRTComms::TryToConnectInterval() const {
  return FTryToConnectTimer.Interval();
}
void TKRTComms::SetTryToConnectInterval(int v) {
  FTryToConnectTimer.SetInterval(v);
}

void TKRTComms::SetNaploKomponens(TNaploComponent* component) {
  FNaplo.Set(component);
}

void TKRTComms::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    FRxBuffer.clear();
    FDirect = FParent == nullptr && FKRTAddress != 0;
    if (FParent != nullptr || FKRTAddress != 0) SetPollingolo(false);
    FPollTimer.SetInterval(FSettings->pollTimerInterval);
    FPollTimer.SetEnabled(FSettings->pollingolo);
    if (!FConnected && FConnFailReason == cfrNone) FConnFailReason = cfrNoConnection;
    FActive = true;
    LogLine("KRTPort active.", lkStatus);
    if (FWsServerMode) {
      if (FKRTTCPServer != nullptr) {
        FSettings.ShareThrough(FKRTTCPServer->SettingsPool());
        FKRTTCPServer->AddEngine(this);
      }
    } else if (FParent != nullptr) {
      FAttached = FParent->AddClient(this);
      if (FAttached && FParent->FConnected && FParent->FSettings->notifyClientsOnConnect && OnConnect) {
        OnConnect(this);
      }
    } else {
      FTryToConnectTimer.SetEnabled(true);
      TryToConnect();
    }
    return;
  }

  // The engine stays on until the last step, so the callbacks run here (the error-6 completions,
  // OnDisConnect) still see it on: a command they queue is completed with 6 by this switch-off,
  // and switching on or off again from one of them does nothing.
  if (FSwitchingOff) return;
  FSwitchingOff = true;
  const std::shared_ptr<bool> alive = FAlive;
  const bool wasUp = FConnected;
  FReceiveTimer.SetEnabled(false);
  FPollTimer.SetEnabled(false);
  FTryToConnectTimer.SetEnabled(false);
  // No transaction, wait or parked write survives: a later switch-on must not inherit one.
  std::optional<ParkedWrite> parked = FCore.SwitchedOff();
  FConnected = false;
  FConnecting = false;
  LogLine("KRTPort inactive.", lkStatus);
  if (PortOpen()) ClosePortAndSettle();
  FConnFailReason = cfrNone;
  Schedule();
  std::unique_ptr<TKuldendo> unqueued = parked ? std::move(parked->record) : nullptr;
  if (FKRTTCPServer != nullptr) FKRTTCPServer->RemoveEngine(this);
  if (FClientSocket != nullptr) {
    DeviceConnection* socket = FClientSocket;
    FClientSocket = nullptr;
    if (socket->IsConnected()) socket->Close();
  }

  if (unqueued) Report(*unqueued, leDropped, "", false);
  if (!*alive || !DropQueue(alive)) return;
  // A hub destroyed by a callback has cleared FParent and FAttached already.
  if (FAttached && FParent != nullptr) FParent->RemoveClient(this);
  if (!*alive) return;
  FAttached = false;
  // Closing our own TCP connection raises no notice from the port, so a link that was up is
  // reported down here, as for serial and server-mode links.
  if (FWsServerMode || FHost.empty() || wasUp) HandleDisconnect(nullptr);
  if (!*alive || !DropQueue(alive)) return;
  FSwitchingOff = false;
  FActive = false;
}

// Completes every queued command with 6, in queue order, including those queued meanwhile by the
// callbacks. False when a callback destroyed the engine.
bool TKRTComms::DropQueue(const std::shared_ptr<bool>& alive) {
  while (!FQueue.empty()) {
    CompleteHead(leDropped, "", false);
    if (!*alive) return false;
  }
  return true;
}

bool TKRTComms::AddClient(TKRTComms* client) {
  if (std::find(FClients.begin(), FClients.end(), client) != FClients.end()) return true;
  for (TKRTComms* c : FClients) {
    if (c->FKRTAddress == client->FKRTAddress) return false;
  }
  FClients.push_back(client);
  // A poll is due while fewer clients than the hub has were polled this period.
  if (FActive && FSettings->pollingolo) AskPass();
  return true;
}

bool TKRTComms::RemoveClient(TKRTComms* client) {
  auto it = std::find(FClients.begin(), FClients.end(), client);
  const bool found = it != FClients.end();
  if (found) FClients.erase(it);
  FCore.ClientLeft(client);
  DropClientCommands(client);
  return found;
}

TKRTComms* TKRTComms::FindClient(int address) const {
  for (TKRTComms* c : FClients) {
    if (c->FKRTAddress == address) return c;
  }
  return nullptr;
}

}  // namespace kalvoro
