#include "server/KRTTCPServer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "link/KRTComms.h"
#include "log/Naplo.h"
#include "log/NaploComponent.h"

namespace kalvoro {

namespace {

// The server's log lines.
constexpr char kNewClient[] = "New client from %s:%d.";
constexpr char kIdentRequestSent[] = "CSYSI sent.";
constexpr char kUnidentifiedData[] = "Unidentified data from %s:%d.";
constexpr char kErroneousPackage[] = "Erroneous package from %s:%d.";
constexpr char kUnassignedDevice[] = "Unassigned device connection from %s:%d.";
constexpr char kIdentified[] = "Connection from %s:%d is device %u";
constexpr char kSocketError[] = "Socket error %d in client %s:%d.";
constexpr char kDisconnected[] = "Client from %s:%d disconnected.";

// The identification request: any packet the device sends back identifies it.
constexpr char kIdentRequest[] = "CSYSI";
constexpr uint32_t kBroadcastAddress = 255;
constexpr uint8_t kMaxSequence = 250;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.pop_back();
  return text;
}

}  // namespace

// An accepted connection as the engines see it, with the server's record.
class TKRTTCPServer::Client final : public DeviceConnection {
 public:
  explicit Client(ServerConnection& connection) : FConnection(connection) {}

  bool Write(const std::string& bytes, std::string& error) override {
    return FConnection.Write(bytes, error);
  }
  bool IsConnected() const override { return FConnection.IsConnected(); }
  void Close() override { FConnection.Close(); }
  std::string RemoteAddress() const override { return FConnection.RemoteAddress(); }
  int RemotePort() const override { return FConnection.RemotePort(); }

  // "%s:%d" lines name the connection by its remote address and port.
  std::string Line(const char* format) const {
    return Format(format, RemoteAddress().c_str(), RemotePort());
  }

  ServerConnection& FConnection;
  TClientData Data;
};

TKRTTCPServer::TKRTTCPServer(Platform& platform)
    : FServerSocket(platform.CreateServerSocket()),
      FProtocol(static_cast<uint32_t>(platform.Random(1, 0x7fffffff))) {
  FProtocol.SetKRTMode(PMKRTWOnly);
  FServerSocket->OnNewConnection = [this](ServerConnection& c) { HandleClientConnect(c); };
}

TKRTTCPServer::~TKRTTCPServer() {
  SetNaploKomponens(nullptr);
  FServerSocket->OnNewConnection = nullptr;
  for (const auto& client : FClients) {
    client->FConnection.OnData = nullptr;
    client->FConnection.OnError = nullptr;
    client->FConnection.OnDisconnect = nullptr;
  }
  // By index: an engine's link-down handler may switch the engine off, which
  // unregisters it here, but no record goes away meanwhile.
  for (size_t i = 0; i < FClients.size(); ++i) {
    if (TKRTComms* engine = FindEngineBySocket(FClients[i].get())) {
      engine->UnbindSocket(this);
    }
  }
  FClients.clear();
  FServerSocket.reset();
  const std::vector<TKRTComms*> referrers = FReferrers;
  for (TKRTComms* engine : referrers) engine->SetKRTTCPServer(nullptr);
}

void TKRTTCPServer::AddReferrer(TKRTComms* engine) {
  FReferrers.push_back(engine);
}

void TKRTTCPServer::RemoveReferrer(TKRTComms* engine) {
  FReferrers.erase(std::remove(FReferrers.begin(), FReferrers.end(), engine), FReferrers.end());
}

void TKRTTCPServer::SetNaploKomponens(TNaploComponent* component) {
  FNaplo.Set(component);
}

bool TKRTTCPServer::Active() const {
  return FServerSocket->IsListening();
}

void TKRTTCPServer::SetActive(bool on) {
  if (on == Active()) {
    return;
  }
  if (on) {
    const ListenResult result = FServerSocket->Listen(FListenAddress, FPort, kListenBacklog);
    FListenError = result.ok ? std::string() : result.message;
    return;
  }
  FServerSocket->Stop();
  for (const auto& client : FClients) {
    client->Close();
  }
}

int TKRTTCPServer::ListeningPort() const {
  return FServerSocket->ListeningPort();
}

void TKRTTCPServer::AddEngine(TKRTComms* engine) {
  if (engine != nullptr && std::find(FEngines.begin(), FEngines.end(), engine) == FEngines.end()) {
    FEngines.push_back(engine);
  }
}

void TKRTTCPServer::RemoveEngine(TKRTComms* engine) {
  for (const auto& client : FClients) {
    if (client->Data.Engine == engine) {
      client->Data.Engine = nullptr;
    }
  }
  FEngines.erase(std::remove(FEngines.begin(), FEngines.end(), engine), FEngines.end());
}

TKRTComms* TKRTTCPServer::FindEngineBySocket(const DeviceConnection* socket) const {
  auto it = std::find_if(FEngines.begin(), FEngines.end(),
                         [socket](const TKRTComms* e) { return e->ClientSocket() == socket; });
  return it != FEngines.end() ? *it : nullptr;
}

TKRTComms* TKRTTCPServer::FindEngineByAddress(uint32_t address) const {
  auto it = std::find_if(FEngines.begin(), FEngines.end(), [address](const TKRTComms* e) {
    return static_cast<uint32_t>(e->KRTAddress()) == address;
  });
  return it != FEngines.end() ? *it : nullptr;
}

void TKRTTCPServer::WriteLog(const std::string& text) {
  if (TNaplo* naplo = FNaplo.Writer()) {
    naplo->WriteLine(text, false);
  }
}

const TClientData* TKRTTCPServer::FindClientData(const std::string& address, int port) const {
  for (const auto& client : FClients) {
    if (client->RemoteAddress() == address && client->RemotePort() == port) {
      return &client->Data;
    }
  }
  return nullptr;
}

void TKRTTCPServer::HandleClientConnect(ServerConnection& connection) {
  FClients.push_back(std::make_unique<Client>(connection));
  Client& client = *FClients.back();
  WriteLog(client.Line(kNewClient));
  connection.OnData = [this, &client](const std::string& bytes) {
    HandleClientRead(client, bytes);
  };
  connection.OnError = [this, &client](int code) { HandleClientError(client, code); };
  connection.OnDisconnect = [this, &client] { HandleClientDisconnect(client); };
  if (!FNoIdentRequest) {
    SendIdentRequest(client);
  }
}

void TKRTTCPServer::SendIdentRequest(Client& client) {
  FProtocol.SetCimzett(kBroadcastAddress);
  FProtocol.SetFelado(TKRTComms::kPcAddress);
  FProtocol.SetFelado_rovid_cim(TKRTComms::kPcAddress);
  FProtocol.SetHeader_extension({});  // not the one a device's frame left behind
  FProtocol.SetEnable_ASYER(true);
  FProtocol.SetInfo(nem_kerek_nyugtat);
  const int next = FProtocol.CsomagSorszam() + 1;
  FProtocol.SetCsomagSorszam(static_cast<uint8_t>(next > kMaxSequence ? 1 : next));
  std::string error;
  client.Write(FProtocol.EncodeFrame(kIdentRequest), error);
  WriteLog(kIdentRequestSent);
}

void TKRTTCPServer::HandleClientRead(Client& client, const std::string& bytes) {
  std::string& buffer = client.Data.Buffer;
  buffer += bytes;
  if (TKRTComms* engine = FindEngineBySocket(&client)) {
    engine->HandleServerData(this, std::exchange(buffer, {}));
    return;
  }
  ExamineFrame(client);
  if (buffer.size() > kBufferCap) {
    buffer.erase(0, buffer.size() - kBufferCap);
    buffer.shrink_to_fit();  // a silent flood must not keep its largest read's memory
  }
}

void TKRTTCPServer::ExamineFrame(Client& client) {
  const std::string frame = FProtocol.ExtractFrame(client.Data.Buffer);
  if (frame.empty()) {
    WriteLog(client.Line(kUnidentifiedData));
    return;
  }
  FProtocol.DecodeFrame(frame);
  if (FProtocol.FrameError() != kFrameOk) {
    WriteLog(client.Line(kErroneousPackage));
    return;
  }
  const uint32_t sender = FProtocol.Felado();
  TKRTComms* engine = FindEngineByAddress(sender);
  if (engine == nullptr) {
    WriteLog(client.Line(kUnassignedDevice));
    return;
  }
  WriteLog(Format(kIdentified, client.RemoteAddress().c_str(), client.RemotePort(), sender));
  Bind(client, *engine);
}

void TKRTTCPServer::Bind(Client& client, TKRTComms& engine) {
  if (engine.ClientSocket() != &client) {
    engine.UnbindSocket(this);
  }
  client.Data.Engine = &engine;
  engine.BindSocket(this, &client);
  // The identifying frame stays here; whatever came after it is the engine's.
  if (!client.Data.Buffer.empty()) {
    engine.HandleServerData(this, std::exchange(client.Data.Buffer, {}));
  }
}

void TKRTTCPServer::HandleClientError(Client& client, int errorCode) {
  WriteLog(Format(kSocketError, errorCode, client.RemoteAddress().c_str(), client.RemotePort()));
  client.Close();
}

void TKRTTCPServer::HandleClientDisconnect(Client& client) {
  WriteLog(client.Line(kDisconnected));
  if (TKRTComms* engine = FindEngineBySocket(&client)) {
    engine->UnbindSocket(this);
  }
  auto it = std::find_if(FClients.begin(), FClients.end(),
                         [&client](const auto& c) { return c.get() == &client; });
  FClients.erase(it);
}

}  // namespace kalvoro
