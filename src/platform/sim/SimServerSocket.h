#pragma once

// Simulated listening sockets and the devices that dial them, in virtual time.
//
// A test or a simulated device dials with SimPlatform::Dial and drives the
// device's end, a SimPeer: what it sends, closes or fails is posted on the
// platform's queue and reaches the server's connection when it falls due, as
// long as that connection is still there. What the server writes collects in
// the peer. The backlog is recorded, never enforced.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ServerSocket.h"
#include "platform/sim/SimWrittenBytes.h"

namespace kalvoro {

class SimPeer;
class SimPlatform;
class SimServerSocket;

// The server's side of one simulated connection.
class SimServerConnection final : public ServerConnection {
 public:
  SimServerConnection(SimServerSocket& socket, SimPeer& peer) : socket_(socket), peer_(peer) {}
  ~SimServerConnection() override;
  SimServerConnection(const SimServerConnection&) = delete;
  SimServerConnection& operator=(const SimServerConnection&) = delete;

  bool Write(const std::string& bytes, std::string& error) override;
  bool IsConnected() const override { return state_ == State::Open; }
  void Close() override;
  // Nothing written is ever held back here, so it ends as Close() does.
  void Abort() override { Close(); }
  std::string RemoteAddress() const override;
  int RemotePort() const override;

 private:
  friend class SimPeer;
  friend class SimServerSocket;
  enum class State { Accepting, Open, Closing, Ended };

  // The disconnect is delivered, then the socket frees this connection.
  void End();

  SimServerSocket& socket_;
  SimPeer& peer_;
  State state_ = State::Accepting;
};

// The device's end of a connection.
class SimPeer {
 public:
  SimPeer(SimPlatform& platform, std::string address, int port)
      : platform_(platform),
        address_(std::move(address)),
        port_(port),
        written_(platform, OnWritten) {}
  SimPeer(const SimPeer&) = delete;
  SimPeer& operator=(const SimPeer&) = delete;

  const std::string& Address() const { return address_; }
  int Port() const { return port_; }
  // Accepted, and closed by neither side.
  bool IsConnected() const;

  // Every byte the server wrote since the last call.
  std::string TakeWritten();
  // Called, from the queue, after the server wrote; consecutive writes before
  // it runs give one call.
  std::function<void()> OnWritten;

  // Bytes for the server's OnData after delayMs.
  void Send(const std::string& bytes, int delayMs = 0);
  // The device closes the connection: the server's OnDisconnect.
  void Close(int delayMs = 0);
  // The server's OnError(code); the connection stays up.
  void RaiseError(int code, int delayMs = 0);

 private:
  friend class SimServerConnection;
  friend class SimServerSocket;

  // Runs fn on the connection after delayMs, if it is then open.
  void PostToOpen(std::function<void(SimServerConnection&)> fn, int delayMs);
  void Written(const std::string& bytes);

  SimPlatform& platform_;
  const std::string address_;
  const int port_;
  SimServerConnection* connection_ = nullptr;  // cleared when the server frees it
  SimWrittenBytes written_;
};

// A listening socket in virtual time. Two sockets cannot listen on one port
// unless both name different addresses; port 0 takes a free one from 49152 up.
class SimServerSocket final : public ServerSocket {
 public:
  explicit SimServerSocket(SimPlatform& platform);
  ~SimServerSocket() override;
  SimServerSocket(const SimServerSocket&) = delete;
  SimServerSocket& operator=(const SimServerSocket&) = delete;

  ListenResult Listen(const std::string& address, int port, int backlog) override;
  void Stop() override;
  bool IsListening() const override { return listening_; }
  int ListeningPort() const override { return listening_ ? port_ : 0; }

  // Where and how it listens; empty address: every interface.
  const std::string& Address() const { return address_; }
  int Backlog() const { return backlog_; }
  size_t ConnectionCount() const { return connections_.size(); }
  // The descriptors there are for connections: beyond this many accepted ones,
  // a dialling device waits and OnAcceptPaused reports the shortage once; each
  // connection freed lets the one that waited longest in. Unlimited by default.
  void SetConnectionLimit(size_t limit) { connectionLimit_ = limit; }

 private:
  friend class SimPlatform;
  friend class SimServerConnection;

  // Would a device dialling host:port reach this socket?
  bool Serves(const std::string& host, int port) const;
  bool Overlaps(const std::string& address, int port) const;
  // Called by SimPlatform::Dial: the connection is accepted when the queue gets to it.
  void Connect(SimPeer& peer);
  void Free(SimServerConnection& connection);
  // Accepts the peer's connection from the queue, or lets it wait for a descriptor.
  void PostAccept(SimPeer& peer);
  bool AtLimit() const;

  SimPlatform& platform_;
  std::string address_;
  int port_ = 0;
  int backlog_ = 0;
  bool listening_ = false;
  std::vector<std::unique_ptr<SimServerConnection>> connections_;
  size_t connectionLimit_ = SIZE_MAX;
  std::vector<SimPeer*> waiting_;  // dialled, waiting for a descriptor, oldest first
  bool paused_ = false;            // the shortage was reported; until a connection is accepted
};

}  // namespace kalvoro
