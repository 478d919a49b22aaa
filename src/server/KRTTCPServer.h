#pragma once

// The device TCP server: devices that open a TCP connection themselves are
// asked who they are ("CSYSI"), and each connection is handed to the
// server-mode link engine configured for the device's address.
//
// A connection is "bound" to an engine when both sides record it: the
// connection's TClientData names the engine, and the engine's ClientSocket()
// is the connection. The record alone proves nothing, because a newer
// connection of the same device takes the engine over while the older
// connection's record still names it; so the engine a record names counts as
// bound only while its ClientSocket() is that connection. (No other engine can
// hold a connection: an engine is bound only to the connection that just
// identified itself, and it records the engine first.)
//
// Records are hashed, so that ten thousand devices cost no more per event
// than ten: engines by their address and by themselves, connections by
// themselves; registering, unregistering and every look-up on the data path
// take constant time. An engine is filed under the KRTAddress it has when it
// registers (switching on); a look-up checks the address it has now.
//
// A connection that has not identified itself (bound no engine) within
// IdentTimeout() seconds is closed; and when accepting stops for lack of file
// descriptors, the oldest such connection is closed to make room, so that
// peers that never identify cannot keep a device out. Both keep the
// unidentified connections in order of acceptance, which is the order of their
// deadlines: one timer serves them all.
//
// Single-threaded: every event arrives from the platform's event loop. The
// server never raises anything towards the engines or the host.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "link/ServerLink.h"
#include "log/NaploRef.h"
#include "platform/Platform.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {

class TKRTComms;
class TNaplo;
class TNaploComponent;

// What the server keeps about one accepted connection.
struct TClientData {
  // Received while no engine is bound and not yet consumed; at most kBufferCap bytes.
  std::string Buffer;
  // The engine the connection was bound to; none until the device identified itself.
  TKRTComms* Engine = nullptr;
};

class TKRTTCPServer final : public EngineServer {
 public:
  static constexpr int kDefaultPort = 1001;
  static constexpr size_t kBufferCap = 4096;
  // Room for thousands of devices connecting at once (the system caps it at
  // net.core.somaxconn): a connection the backlog has no room for is left
  // half-open on the device's side, and the device waits for nothing.
  static constexpr int kListenBacklog = 8192;

  explicit TKRTTCPServer(Platform& platform);
  // Unbinds every bound engine, closes every connection without further lines,
  // and clears KRTTCPServer in the registered engines that name this server.
  ~TKRTTCPServer() override;
  TKRTTCPServer(const TKRTTCPServer&) = delete;
  TKRTTCPServer& operator=(const TKRTTCPServer&) = delete;

  // ---- published properties
  // Takes effect when listening next starts.
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }
  TNaploComponent* NaploKomponens() const { return FNaplo.Component(); }
  void SetNaploKomponens(TNaploComponent* component);
  // Frame variant of the identification request and of what unbound connections send.
  TKRTMode KRTMode() const { return FProtocol.KRTMode(); }
  void SetKRTMode(TKRTMode v) { FProtocol.SetKRTMode(v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string v) { FDescription = std::move(v); }

  // ---- public options
  // New connections get no identification request.
  bool NoIdentRequest() const { return FNoIdentRequest; }
  void SetNoIdentRequest(bool v) { FNoIdentRequest = v; }
  // Empty: every interface; else one address such as "127.0.0.1". Takes effect
  // when listening next starts.
  const std::string& ListenAddress() const { return FListenAddress; }
  void SetListenAddress(std::string v) { FListenAddress = std::move(v); }
  // Seconds a connection may stay unidentified before it is closed, counted
  // from its acceptance; 0 (the default): no limit.
  int IdentTimeout() const { return FIdentTimeout; }
  void SetIdentTimeout(int seconds);

  // Listening, switched by the host; the server never starts it by itself.
  // Switching on when the port cannot be listened on leaves Active() false and
  // the platform's reason in ListenError(). Switching off stops listening and
  // closes every connection, each then reported as disconnected.
  bool Active() const;
  void SetActive(bool on);
  // Why the last switch-on failed; empty when it succeeded.
  const std::string& ListenError() const { return FListenError; }
  // The port actually listened on (Port() 0 picks a free one); 0 when off.
  int ListeningPort() const;

  // ---- engines
  // Registers a link engine, once; the list does not own it.
  void AddEngine(TKRTComms* engine) override;
  // Clears the engine in every connection record naming it, then unregisters it.
  void RemoveEngine(TKRTComms* engine) override;
  void AddReferrer(TKRTComms* engine) override;
  void RemoveReferrer(TKRTComms* engine) override;
  EngineSettingsPool& SettingsPool() override { return FSettingsPool; }
  // The registered engine whose ClientSocket() is socket, one of this server's
  // connections; nullptr if none.
  TKRTComms* FindEngineBySocket(const DeviceConnection* socket) const;
  // The first registered engine, in order of registration, with that KRTAddress.
  TKRTComms* FindEngineByAddress(uint32_t address) const;
  // The registered engines in order of registration.
  std::vector<TKRTComms*> Engines() const;

  // Called when a device identifies itself with an address that no registered
  // engine has, before the server gives up on it: the host may register an
  // engine for that address here (switch one on), and the server then binds
  // the connection to it. It may also destroy the server. Unset: such a device
  // is logged and its frame dropped.
  std::function<void(uint32_t address)> OnUnknownAddress;

  // What the server tells its host beside its log: a device that identified
  // itself with an address no engine has, a connection closed for not
  // identifying itself in time, accepting paused for lack of descriptors.
  enum class TNotice { UnknownAddress, IdentTimeout, OutOfDescriptors };
  // Called with the kind and one line about it, after the server has acted on
  // it. It may destroy the server. Unset: nothing but the log line.
  std::function<void(TNotice kind, const std::string& text)> OnNotice;

  // One line to the logging component's writer; dropped when there is none.
  void WriteLog(const std::string& text);

  // ---- read-only state for hosts and tests
  size_t ClientCount() const { return FClients.size(); }
  // Connections that have not identified themselves and are not being closed.
  size_t UnidentifiedCount() const { return FUnidentified.size(); }
  // How long the device on connection took to identify itself after the
  // identification request sent when it was accepted: a first round trip of its
  // link. None when the connection is not this server's, has not identified
  // itself, or got no request.
  std::optional<uint32_t> IdentRoundTripMs(const DeviceConnection* connection) const;
  // The record of the connection from address:port; nullptr if there is none.
  // Walks every connection: for hosts and tests, not for the data path.
  const TClientData* FindClientData(const std::string& address, int port) const;

 private:
  class Client;

  void HandleClientConnect(ServerConnection& connection);
  void HandleClientRead(Client& client, const std::string& bytes);
  void HandleClientError(Client& client, int errorCode);
  void HandleClientDisconnect(Client& client);
  void SendIdentRequest(Client& client);
  // Cuts one frame out of an unbound connection's buffer and acts on it; false
  // when OnUnknownAddress destroyed the server meanwhile.
  bool ExamineFrame(Client& client);
  void Bind(Client& client, TKRTComms& engine);
  // Records engine (or none) in the client's record, and the record with the engine.
  void SetRecordEngine(Client& client, TKRTComms* engine);
  void HandleAcceptPaused(const std::string& reason);
  // Raises OnNotice; false when it destroyed the server.
  bool Notice(TNotice kind, const std::string& text);
  // The connection no longer waits to identify itself.
  void Identified(Client& client);
  // Closes an unidentified connection, after the line that says why.
  void CloseUnidentified(Client& client, const std::string& line);
  // Runs the timer for the oldest unidentified connection's deadline.
  void ArmIdentTimer();
  void HandleIdentTimer();

  // A registered engine: when it registered, the address it is filed under,
  // and the records that name it.
  struct Registration {
    uint64_t Order;
    uint32_t Address;
    std::vector<Client*> NamedBy;
  };

  int FPort = kDefaultPort;
  NaploRef FNaplo;
  std::string FDescription;
  bool FNoIdentRequest = false;
  std::string FListenAddress;
  std::string FListenError;
  int FIdentTimeout = 0;

  Platform& FPlatform;
  std::unique_ptr<ServerSocket> FServerSocket;
  std::unique_ptr<Timer> FIdentTimer;
  TKRTProtocol FProtocol;
  std::unordered_map<const TKRTComms*, Registration> FEngines;
  // Engines by the address they registered with, each list in order of registration.
  std::unordered_map<uint32_t, std::vector<TKRTComms*>> FEnginesByAddress;
  uint64_t FRegistrations = 0;
  EngineSettingsPool FSettingsPool;
  std::unordered_set<TKRTComms*> FReferrers;  // engines naming this server, on or off
  // Connections in order of acceptance, and where each one is in that list.
  std::list<Client> FClients;
  std::unordered_map<const DeviceConnection*, std::list<Client>::iterator> FClientIndex;
  // The connections still to identify themselves, in order of acceptance.
  std::list<Client*> FUnidentified;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);  // false once destroyed
};

}  // namespace kalvoro
