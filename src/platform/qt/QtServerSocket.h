#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/ServerSocket.h"

class QObject;
class QTcpServer;

namespace kalvoro {

// A ServerSocket on QTcpServer. Every connection event is queued to the Qt
// event loop, so handlers never run inside a call into the socket and may
// close connections freely.
//
// QTcpServer stops accepting for good when file descriptors run out; this one
// resumes shortly after, so devices that could not be accepted then still get
// in once descriptors are free again.
//
// Connection errors: a peer that closes or resets is not an error, it is a
// disconnect. Other errors report kPlatformErrorBase + Qt's socket error.
class QtServerSocket final : public ServerSocket {
 public:
  QtServerSocket();
  ~QtServerSocket() override;
  QtServerSocket(const QtServerSocket&) = delete;
  QtServerSocket& operator=(const QtServerSocket&) = delete;

  ListenResult Listen(const std::string& address, int port, int backlog) override;
  void Stop() override;
  bool IsListening() const override;
  int ListeningPort() const override;

 private:
  class Connection;

  void AcceptPending();
  // Runs event on connection id from the event loop, if it still exists.
  void Post(uint64_t id, std::function<void(Connection&)> event);
  // The connection ended: its OnDisconnect runs from the event loop, then it is freed.
  void PostEnd(uint64_t id);

  std::unique_ptr<QObject> context_;  // receives the queued deliveries
  std::unique_ptr<QTcpServer> server_;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 0;
};

}  // namespace kalvoro
