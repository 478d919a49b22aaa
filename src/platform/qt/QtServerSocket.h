#pragma once

#include <cstddef>
#include <memory>

#include "platform/ServerSocket.h"

class QObject;
class QTimer;

namespace kalvoro {

class ConnectionSet;

// A ServerSocket on a QTcpServer that only listens and accepts: accepted
// descriptors go straight into a ConnectionSet (one epoll set, one notifier),
// never into a QTcpSocket each. Connection events come from the event loop;
// handlers may close connections or destroy the socket.
//
// Listening raises the process's soft limit of open files to the hard limit.
// When accepting fails for lack of descriptors, OnAcceptPaused reports it once
// and accepting pauses until a connection of ours is closed, or a short wait
// later (descriptors may be freed elsewhere in the process); it never spins.
//
// A burst of connections (devices dialling in at once after an outage) is
// announced kAcceptBatch per pass of the event loop, so that timers and the
// connections already there are served in between.
//
// Connection errors: a peer that closes or resets is not an error, it is a
// disconnect. Other errors report the POSIX error number.
class QtServerSocket final : public ServerSocket {
 public:
  static constexpr size_t kAcceptBatch = 64;

  QtServerSocket();
  ~QtServerSocket() override;
  QtServerSocket(const QtServerSocket&) = delete;
  QtServerSocket& operator=(const QtServerSocket&) = delete;

  ListenResult Listen(const std::string& address, int port, int backlog) override;
  void Stop() override;
  bool IsListening() const override;
  int ListeningPort() const override;

 private:
  class Listener;

  void Accept(int fd);
  // Announces accepted connections, up to kAcceptBatch in a pass; the rest on later passes.
  void AnnounceAccepted();
  void ResumeAccepting();

  std::unique_ptr<QObject> context_;
  std::unique_ptr<ConnectionSet> connections_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<QTimer> resume_;
  std::unique_ptr<QTimer> announce_;  // zero-time: the next pass announces more
  size_t announced_ = 0;              // connections announced in this pass
  bool paused_ = false;               // out of descriptors; reported once until an accept succeeds
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kalvoro
