#pragma once

// Accepted TCP connections of one listening socket, all in one epoll set that
// the Qt event loop watches through a single notifier. The event loop thus
// checks two descriptors per pass (the listening socket and the set) however
// many devices are connected, and only connections with something to do cost
// anything.
//
// Fairness and memory: every pass reads at most kChunk bytes from each
// connection that has bytes waiting, and hands them to its OnData at once.
// Nothing is queued in between: what a flooding peer sends beyond that stays
// in the system's socket buffer, where TCP slows the peer down, while the
// other connections (a device dialling in meanwhile) get their turn in the
// same pass. Output the system does not take at once is kept per connection
// up to kOutputCap bytes; no connection holds a buffer while it has nothing
// pending.

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QObject;
class QSocketNotifier;

namespace kalvoro {

class ServerConnection;

class ConnectionSet {
 public:
  static constexpr size_t kChunk = 4096;
  static constexpr size_t kOutputCap = 65536;

  ConnectionSet();
  // Closes and frees every connection without further events.
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Takes over an accepted, connected descriptor; nullptr (and the descriptor
  // closed) when it cannot be watched.
  ServerConnection* Add(int fd);
  size_t Size() const { return connections_.size(); }

  // A descriptor of ours was closed: accepting may succeed again.
  std::function<void()> OnDescriptorFreed;

 private:
  class Connection;

  void ServeReady();
  // Delivers the disconnect of connections closed by Close(), from the event loop.
  void DeliverEnds();
  void Free(Connection& connection);

  int epoll_ = -1;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unordered_map<const Connection*, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> ending_;
  bool endsPosted_ = false;
  // Weak copies tell a handler's caller that the handler destroyed the set.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kalvoro
