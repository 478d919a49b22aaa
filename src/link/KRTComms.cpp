#include "link/KRTComms.h"

#include <algorithm>

#include "link/ServerLink.h"

namespace kalvoro {

namespace {
constexpr int kSendTickMs = 5;
constexpr int kReconnectMs = 3000;
constexpr int kReceiveDelayMs = 1;
}  // namespace

TKRTComms::TKRTComms(Platform& platform)
    : FPlatform(platform),
      FProtocol(static_cast<uint32_t>(platform.Random(1, 0x7fffffff))),
      FApdPort(platform.CreatePort()),
      FPollTimer(platform.CreateTimer()),
      FSendTimer(platform.CreateTimer()),
      FNoConnTimer(platform.CreateTimer()),
      FAnswerTimer(platform.CreateTimer()),
      FTryToConnectTimer(platform.CreateTimer()),
      FReceiveTimer(platform.CreateTimer()) {
  FProtocol.SetKRTMode(PMKRTOnly);
  HookPort();
  FPollTimer->SetInterval(FPollTimerInterval);
  FPollTimer->OnTimer = [this] { OnSendTimer(true); };
  FSendTimer->SetInterval(kSendTickMs);
  FSendTimer->OnTimer = [this] { OnSendTimer(false); };
  FNoConnTimer->SetInterval(FTimeout_3);
  FNoConnTimer->OnTimer = [this] { OnNoConnTimer(); };
  FAnswerTimer->SetInterval(FTimeout_3);
  FAnswerTimer->OnTimer = [this] { OnAnswerTimer(); };
  FTryToConnectTimer->SetInterval(kReconnectMs);
  FTryToConnectTimer->OnTimer = [this] { TryToConnect(); };
  FReceiveTimer->SetInterval(kReceiveDelayMs);
  FReceiveTimer->OnTimer = [this] { HandleReceiveTimer(); };
  FPacketID = static_cast<uint8_t>(platform.Random(1, 249));
}

void TKRTComms::HookPort() {
  FApdPort->OnDataAvailable = [this] { HandleTriggerAvail(); };
  FApdPort->OnConnect = [this] { HandleConnect(FApdPort.get()); };
  FApdPort->OnDisconnect = [this] { HandleDisconnect(FApdPort.get()); };
  FApdPort->OnError = [this](int code) { HandleWsError(FApdPort.get(), code); };
}

TKRTComms::~TKRTComms() {
  FReleaseListeners.Notify();
  // Nothing is written to the memo or the log file any more; RecentLog still gets the lines.
  FDestroying = true;
  FTrafficMemo = nullptr;
  SetNaploKomponens(nullptr);

  FApdPort->OnDataAvailable = nullptr;
  FApdPort->OnConnect = nullptr;
  FApdPort->OnDisconnect = nullptr;
  FApdPort->OnError = nullptr;
  for (Timer* t : {FPollTimer.get(), FSendTimer.get(), FNoConnTimer.get(), FAnswerTimer.get(),
                   FTryToConnectTimer.get(), FReceiveTimer.get()}) {
    t->OnTimer = nullptr;
    t->SetEnabled(false);
  }

  SetActive(false);

  // Clients outlive their hub: they lose their parent and are switched off.
  const std::vector<TKRTComms*> clients = FClients;
  for (TKRTComms* client : clients) {
    client->FParent = nullptr;
    client->SetActive(false);
  }
  FClients.clear();

  if (FApdPort->IsOpen()) ClosePortAndSettle();
  if (FClientSocket != nullptr && FClientSocket->IsConnected()) FClientSocket->Close();
  FClientSocket = nullptr;
  SetKRTTCPServer(nullptr);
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
  return FApdPort->OutSize();
}
void TKRTComms::SetApdOutSize(int v) {
  FApdPort->SetOutSize(v);
}

void TKRTComms::SetPollTimerInterval(int v) {
  FPollTimerInterval = v;
  FPollTimer->SetInterval(v);
}

int TKRTComms::TryToConnectInterval() const {
  return FTryToConnectTimer->Interval();
}
void TKRTComms::SetTryToConnectInterval(int v) {
  FTryToConnectTimer->SetInterval(v);
}

void TKRTComms::SetNaploKomponens(TNaploComponent* component) {
  FNaplo.Set(component);
}

void TKRTComms::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    FRxBuffer.clear();
    FDirect = FParent == nullptr && FKRTAddress != 0;
    if (FParent != nullptr || FKRTAddress != 0) FPollingolo = false;
    FPollTimer->SetInterval(FPollTimerInterval);
    FPollTimer->SetEnabled(FPollingolo);
    if (!FConnected && FConnFailReason == 3) FConnFailReason = 0;
    FActive = true;
    LogLine("KRTPort active.", lkStatus);
    if (FWsServerMode) {
      if (FKRTTCPServer != nullptr) FKRTTCPServer->AddEngine(this);
    } else if (FParent != nullptr) {
      FAttached = FParent->AddClient(this);
    } else {
      TryToConnect();
      FTryToConnectTimer->SetEnabled(true);
    }
    return;
  }

  const bool wasUp = FConnected;
  FReceiveTimer->SetEnabled(false);
  FPollTimer->SetEnabled(false);
  FTryToConnectTimer->SetEnabled(false);
  FSendTimer->SetEnabled(false);
  FAnswerTimer->SetEnabled(false);
  FTransState = tsIdle;  // a later switch-on must not inherit a transaction
  FConnected = false;
  FConnecting = false;
  LogLine("KRTPort inactive.", lkStatus);
  if (FApdPort->IsOpen()) ClosePortAndSettle();
  FConnFailReason = 3;
  while (!FQueue.empty()) CompleteHead(6, "", false);
  if (FParent != nullptr && FAttached) FParent->RemoveClient(this);
  FAttached = false;
  // Closing our own TCP connection raises no notice from the port, so a link that was up is
  // reported down here, as for serial and server-mode links.
  if (FWsServerMode || FHost.empty() || wasUp) HandleDisconnect(nullptr);
  if (FKRTTCPServer != nullptr) FKRTTCPServer->RemoveEngine(this);
  if (FClientSocket != nullptr) {
    DeviceConnection* socket = FClientSocket;
    FClientSocket = nullptr;
    if (socket->IsConnected()) socket->Close();
  }
  FActive = false;
}

bool TKRTComms::AddClient(TKRTComms* client) {
  if (std::find(FClients.begin(), FClients.end(), client) != FClients.end()) return true;
  for (TKRTComms* c : FClients) {
    if (c->FKRTAddress == client->FKRTAddress) return false;
  }
  FClients.push_back(client);
  if (FConnected && FNotifyClientsOnConnect && client->OnConnect) client->OnConnect(client);
  return true;
}

bool TKRTComms::RemoveClient(TKRTComms* client) {
  auto it = std::find(FClients.begin(), FClients.end(), client);
  const bool found = it != FClients.end();
  if (found) FClients.erase(it);
  DropClientCommands(client);
  if (FPolledClient == client) FPolledClient = nullptr;
  return found;
}

TKRTComms* TKRTComms::FindClient(int address) const {
  for (TKRTComms* c : FClients) {
    if (c->FKRTAddress == address) return c;
  }
  return nullptr;
}

}  // namespace kalvoro
