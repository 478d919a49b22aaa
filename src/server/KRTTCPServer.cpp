/*
 * Accepts device connections, learns from a valid frame which address each device has, and hands
 * the connection to the engine registered for it. Bytes for a bound connection go straight to its
 * engine; others gather in the connection's record until ExamineFrame cuts out a frame and Bind
 * joins the two sides. FClients holds the records, and FClientIndex, FUnidentified and each
 * Registration's NamedBy point into it. Host callbacks may destroy the server, so code that goes
 * on after one first checks a copy of FAlive.
 */
#include "server/KRTTCPServer.h"

#include <algorithm>
#include <cstdint>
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
constexpr char kAcceptPaused[] =
    "Out of file descriptors, no new connections until one is free: %s.";
constexpr char kIdentTimedOut[] = "No identification from %s:%d in %d s, closing it.";
constexpr char kMakingRoom[] = "Closing %s:%d, the oldest unidentified connection, to make room.";
// The host's notice of a device nobody looks after: the log line does not name the address.
constexpr char kUnassignedNotice[] = "Device %u from %s:%d is not served.";
constexpr int kMsPerSecond = 1000;

// The identification request: any packet the device sends back identifies it.
constexpr char kIdentRequest[] = "CSYSI";
constexpr uint32_t kBroadcastAddress = 255;
constexpr uint8_t kMaxSequence = 250;

// Measures with a first snprintf, then writes into a string one byte longer for the terminator,
// which pop_back removes. A negative result counts as length 0 and gives an empty string.
// Arguments go through C varargs, so a std::string must be passed as c_str().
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
  uint32_t AcceptedMs = 0;  // the platform's tick when it was accepted
  // From the identification request to the frame that identified it.
  uint32_t IdentRoundTripMs = kNoRoundTrip;
  static constexpr uint32_t kNoRoundTrip = UINT32_MAX;
  // Its place among the unidentified connections; end() once it is not there.
  std::list<Client*>::iterator Waiting;
};

TKRTTCPServer::TKRTTCPServer(Platform& platform)
    : FPlatform(platform),
      FServerSocket(platform.CreateServerSocket()),
      FIdentTimer(platform.CreateTimer()),
      FProtocol(static_cast<uint32_t>(platform.Random(1, 0x7fffffff))) {
  FProtocol.SetKRTMode(PMKRTWOnly);
  FIdentTimer->OnTimer = [this] { HandleIdentTimer(); };
  FServerSocket->OnNewConnection = [this](ServerConnection& c) { HandleClientConnect(c); };
  FServerSocket->OnAcceptPaused = [this](const std::string& reason) { HandleAcceptPaused(reason); };
}

TKRTTCPServer::~TKRTTCPServer() {
  *FAlive = false;
  SetNaploKomponens(nullptr);
  FServerSocket->OnNewConnection = nullptr;
  FServerSocket->OnAcceptPaused = nullptr;
  for (Client& client : FClients) {
    client.FConnection.OnData = nullptr;
    client.FConnection.OnError = nullptr;
    client.FConnection.OnDisconnect = nullptr;
  }
  // An engine's link-down handler may switch the engine off, which unregisters
  // it here, but no record goes away meanwhile.
  for (Client& client : FClients) {
    if (TKRTComms* engine = FindEngineBySocket(&client)) {
      engine->UnbindSocket(this);
    }
  }
  FUnidentified.clear();
  FClientIndex.clear();
  FClients.clear();
  FServerSocket.reset();
  const std::vector<TKRTComms*> referrers(FReferrers.begin(), FReferrers.end());
  for (TKRTComms* engine : referrers) engine->SetKRTTCPServer(nullptr);
}

void TKRTTCPServer::AddReferrer(TKRTComms* engine) {
  FReferrers.insert(engine);
}

void TKRTTCPServer::RemoveReferrer(TKRTComms* engine) {
  FReferrers.erase(engine);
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
  // Listening stops first so that no connection joins while the others are being closed. The
  // records stay until HandleClientDisconnect, so ClientCount() does not drop here.
  FServerSocket->Stop();
  for (Client& client : FClients) {
    client.Close();
  }
}

int TKRTTCPServer::ListeningPort() const {
  return FServerSocket->ListeningPort();
}

void TKRTTCPServer::AddEngine(TKRTComms* engine) {
  if (engine == nullptr || FEngines.contains(engine)) {
    return;
  }
  // The address is kept in the Registration because the engine's own may change later: registered
  // as 7 and then set to 9, it is still filed under 7, where RemoveEngine finds it, but a look-up
  // finds it under neither.
  const auto address = static_cast<uint32_t>(engine->KRTAddress());
  FEngines.emplace(engine, Registration{FRegistrations++, address, {}});
  FEnginesByAddress[address].push_back(engine);
}

void TKRTTCPServer::RemoveEngine(TKRTComms* engine) {
  const auto it = FEngines.find(engine);
  if (it == FEngines.end()) {
    return;
  }
  // These include older connections that lost the engine to a newer one; none may keep a pointer
  // to an engine that may soon be gone.
  for (Client* client : it->second.NamedBy) {
    client->Data.Engine = nullptr;
  }
  const auto filed = FEnginesByAddress.find(it->second.Address);
  std::erase(filed->second, engine);
  if (filed->second.empty()) {
    FEnginesByAddress.erase(filed);
  }
  FEngines.erase(it);
}

std::vector<TKRTComms*> TKRTTCPServer::Engines() const {
  std::vector<std::pair<uint64_t, TKRTComms*>> ordered;
  for (const auto& [engine, registration] : FEngines) {
    ordered.emplace_back(registration.Order, const_cast<TKRTComms*>(engine));
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<TKRTComms*> engines;
  for (const auto& [order, engine] : ordered) engines.push_back(engine);
  return engines;
}

TKRTComms* TKRTTCPServer::FindEngineBySocket(const DeviceConnection* socket) const {
  const auto it = FClientIndex.find(socket);
  if (it == FClientIndex.end()) {
    return nullptr;
  }
  TKRTComms* engine = it->second->Data.Engine;
  // AddEngine refuses null, so contains() is false for a record without an engine and
  // ClientSocket() is not called on it. The second test drops a record whose engine has gone over
  // to a newer connection.
  return FEngines.contains(engine) && engine->ClientSocket() == socket ? engine : nullptr;
}

TKRTComms* TKRTTCPServer::FindEngineByAddress(uint32_t address) const {
  const auto it = FEnginesByAddress.find(address);
  if (it == FEnginesByAddress.end()) {
    return nullptr;
  }
  for (TKRTComms* engine : it->second) {
    if (static_cast<uint32_t>(engine->KRTAddress()) == address) {
      return engine;
    }
  }
  return nullptr;
}

void TKRTTCPServer::WriteLog(const std::string& text) {
  if (TNaplo* naplo = FNaplo.Writer()) {
    naplo->WriteLine(text, false);
  }
}

const TClientData* TKRTTCPServer::FindClientData(const std::string& address, int port) const {
  for (const Client& client : FClients) {
    if (client.RemoteAddress() == address && client.RemotePort() == port) {
      return &client.Data;
    }
  }
  return nullptr;
}

void TKRTTCPServer::HandleAcceptPaused(const std::string& reason) {
  const std::string line = Format(kAcceptPaused, reason.c_str());
  WriteLog(line);
  // Its descriptor, once closed, lets accepting go on.
  if (!FUnidentified.empty()) {
    Client& oldest = *FUnidentified.front();
    CloseUnidentified(oldest, oldest.Line(kMakingRoom));
  }
  Notice(TNotice::OutOfDescriptors, line);
}

bool TKRTTCPServer::Notice(TNotice kind, const std::string& text) {
  if (!OnNotice) return true;
  // The copy keeps the flag readable after the server and its FAlive member are gone; no member
  // may be touched after the call until it has been checked.
  const std::shared_ptr<bool> alive = FAlive;
  OnNotice(kind, text);
  return *alive;
}

void TKRTTCPServer::SetIdentTimeout(int seconds) {
  // A negative value means no limit, like 0. Connections already waiting come under the new limit
  // at once, still counted from their acceptance.
  FIdentTimeout = std::max(seconds, 0);
  ArmIdentTimer();
}

void TKRTTCPServer::Identified(Client& client) {
  if (client.Waiting == FUnidentified.end()) return;
  const bool oldest = client.Waiting == FUnidentified.begin();
  // Waiting becomes end() before the element is erased, so a second call for the same connection,
  // as on the disconnect after CloseUnidentified, returns at the top.
  FUnidentified.erase(std::exchange(client.Waiting, FUnidentified.end()));
  if (oldest) ArmIdentTimer();
}

void TKRTTCPServer::CloseUnidentified(Client& client, const std::string& line) {
  WriteLog(line);
  // Leaves the waiting list now, since the disconnect comes later: HandleIdentTimer's loop would
  // otherwise meet the same front again and not end.
  Identified(client);
  client.Close();
}

void TKRTTCPServer::ArmIdentTimer() {
  FIdentTimer->SetEnabled(false);
  if (FIdentTimeout == 0 || FUnidentified.empty()) return;
  const uint32_t elapsed = FPlatform.TickMs() - FUnidentified.front()->AcceptedMs;
  // Signed 64-bit, because the deadline may have passed: with a limit of 10 s and 12000 ms elapsed
  // the wait is -2000, raised to 1 so that the timer fires almost at once.
  const int64_t wait = int64_t{FIdentTimeout} * kMsPerSecond - elapsed;
  FIdentTimer->SetInterval(static_cast<int>(std::max<int64_t>(wait, 1)));
  FIdentTimer->SetEnabled(true);
}

// Closing only queues each connection's disconnect, so the list changes here alone.
void TKRTTCPServer::HandleIdentTimer() {
  FIdentTimer->SetEnabled(false);
  const uint32_t now = FPlatform.TickMs();
  const auto limit = static_cast<uint32_t>(FIdentTimeout) * kMsPerSecond;
  // The list is ordered by acceptance, so the first connection not yet due ends the loop. Unsigned
  // subtraction holds across a wrap of the tick: accepted at 4294967000 and now 704 gives 1000 ms.
  while (!FUnidentified.empty() && now - FUnidentified.front()->AcceptedMs >= limit) {
    Client& oldest = *FUnidentified.front();
    const std::string line =
        Format(kIdentTimedOut, oldest.RemoteAddress().c_str(), oldest.RemotePort(), FIdentTimeout);
    CloseUnidentified(oldest, line);
    if (!Notice(TNotice::IdentTimeout, line)) return;
  }
  // Also covers a tick that came too early: nobody was closed, and the timer, switched off above,
  // must run for the rest of the wait.
  ArmIdentTimer();
}

void TKRTTCPServer::HandleClientConnect(ServerConnection& connection) {
  // A std::list keeps each record at its address while others come and go, which the handlers
  // below, FClientIndex and FUnidentified rely on.
  Client& client = FClients.emplace_back(connection);
  FClientIndex.emplace(&client, std::prev(FClients.end()));
  client.AcceptedMs = FPlatform.TickMs();
  client.Waiting = FUnidentified.insert(FUnidentified.end(), &client);
  if (FUnidentified.size() == 1) ArmIdentTimer();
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
  // The device's own address is what is being asked for, hence the broadcast. FProtocol also
  // decodes what unbound connections send, so these fields are set anew for each request.
  FProtocol.SetCimzett(kBroadcastAddress);
  FProtocol.SetFelado(TKRTComms::kPcAddress);
  FProtocol.SetFelado_rovid_cim(TKRTComms::kPcAddress);
  FProtocol.SetHeader_extension({});  // not the one a device's frame left behind
  FProtocol.SetEnable_ASYER(true);
  FProtocol.SetInfo(nem_kerek_nyugtat);
  // Worked out as int so that the limit is tested before narrowing: 249 gives 250, and 250 gives
  // 251, which becomes 1.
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
  // False means the server is destroyed, and client and buffer with it.
  if (!ExamineFrame(client)) return;
  // Applied after the examination, so a larger read is still examined whole. The newest bytes
  // stay: of 5000 the first 904 go.
  if (buffer.size() > kBufferCap) {
    buffer.erase(0, buffer.size() - kBufferCap);
    buffer.shrink_to_fit();  // a silent flood must not keep its largest read's memory
  } else if (buffer.empty()) {
    buffer.shrink_to_fit();  // the cap is a cap: a connection with nothing left holds nothing
  }
}

bool TKRTTCPServer::ExamineFrame(Client& client) {
  const std::string frame = FProtocol.ExtractFrame(client.Data.Buffer);
  if (frame.empty()) {
    WriteLog(client.Line(kUnidentifiedData));
    return true;
  }
  FProtocol.DecodeFrame(frame);
  if (FProtocol.FrameError() != kFrameOk) {
    WriteLog(client.Line(kErroneousPackage));
    return true;
  }
  const uint32_t sender = FProtocol.Felado();
  TKRTComms* engine = FindEngineByAddress(sender);
  if (engine == nullptr && OnUnknownAddress) {
    const std::shared_ptr<bool> alive = FAlive;
    OnUnknownAddress(sender);
    if (!*alive) return false;
    // The host may have registered an engine in the callback, so the search is repeated, with the
    // address saved before the call.
    engine = FindEngineByAddress(sender);
  }
  if (engine == nullptr) {
    WriteLog(client.Line(kUnassignedDevice));
    return Notice(
        TNotice::UnknownAddress,
        Format(kUnassignedNotice, sender, client.RemoteAddress().c_str(), client.RemotePort()));
  }
  WriteLog(Format(kIdentified, client.RemoteAddress().c_str(), client.RemotePort(), sender));
  // Must run before Bind, which takes the connection off the waiting list. A connection that
  // identifies itself again, after its engine was removed, is no longer on that list and keeps its
  // first figure.
  if (!FNoIdentRequest && client.Waiting != FUnidentified.end()) {
    client.IdentRoundTripMs = FPlatform.TickMs() - client.AcceptedMs;
  }
  Bind(client, *engine);
  return true;
}

void TKRTTCPServer::Bind(Client& client, TKRTComms& engine) {
  Identified(client);
  if (engine.ClientSocket() != &client) {
    engine.UnbindSocket(this);
  }
  // The record is set before BindSocket, so FindEngineBySocket already works for whatever the
  // engine does once it holds the socket.
  SetRecordEngine(client, &engine);
  engine.BindSocket(this, &client);
  // The identifying frame stays here; whatever came after it is the engine's.
  if (!client.Data.Buffer.empty()) {
    engine.HandleServerData(this, std::exchange(client.Data.Buffer, {}));
  }
}

std::optional<uint32_t> TKRTTCPServer::IdentRoundTripMs(const DeviceConnection* connection) const {
  const auto it = FClientIndex.find(connection);
  if (it == FClientIndex.end() || it->second->IdentRoundTripMs == Client::kNoRoundTrip) {
    return std::nullopt;
  }
  return it->second->IdentRoundTripMs;
}

void TKRTTCPServer::HandleClientError(Client& client, int errorCode) {
  WriteLog(Format(kSocketError, errorCode, client.RemoteAddress().c_str(), client.RemotePort()));
  client.Close();
}

void TKRTTCPServer::HandleClientDisconnect(Client& client) {
  WriteLog(client.Line(kDisconnected));
  // Looked up while the record still names the engine. If a newer connection of the device has
  // taken the engine over, nothing is found and that link stays up.
  if (TKRTComms* engine = FindEngineBySocket(&client)) {
    engine->UnbindSocket(this);
  }
  SetRecordEngine(client, nullptr);
  Identified(client);
  const auto it = FClientIndex.find(&client);
  // From here on client is a dangling reference. The index entry goes second because it holds the
  // list position.
  FClients.erase(it->second);
  FClientIndex.erase(it);
}

void TKRTTCPServer::SetRecordEngine(Client& client, TKRTComms* engine) {
  if (client.Data.Engine == engine) {
    return;
  }
  // Keeps both directions in step: a client is in an engine's NamedBy while its record names that
  // registered engine. FEngines has no null key, so a null on either side skips its half.
  if (const auto old = FEngines.find(client.Data.Engine); old != FEngines.end()) {
    std::erase(old->second.NamedBy, &client);
  }
  client.Data.Engine = engine;
  if (const auto now = FEngines.find(engine); now != FEngines.end()) {
    now->second.NamedBy.push_back(&client);
  }
}

}  // namespace kalvoro
