/*
 * Carries a simulated device's connection from dialling to release. Connect creates the server's
 * side in state Accepting and posts its acceptance; once it is Open, the device's actions arrive
 * as posted entries. A close from either side leads to End, which reports the disconnect and has
 * the socket destroy the connection. Peers outlive their connections, so posted entries hold the
 * peer and look up its connection when they run.
 */
#include "platform/sim/SimServerSocket.h"

#include <algorithm>
#include <utility>

#include "platform/PortCodes.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {

namespace {
constexpr char kNotConnected[] = "Not connected";
constexpr char kTooManyOpenFiles[] = "Too many open files";
constexpr char kAddressInUse[] = "The bound address is already in use";
}  // namespace

// ---- SimServerConnection

SimServerConnection::~SimServerConnection() {
  // Queued entries reach the connection through its peer, so after this they find null instead of
  // a destroyed object.
  peer_.connection_ = nullptr;
}

bool SimServerConnection::Write(const std::string& bytes, std::string& error) {
  if (!IsConnected()) {
    error = kNotConnected;
    return false;
  }
  peer_.Written(bytes);
  return true;
}

void SimServerConnection::Close() {
  if (state_ != State::Open) {
    return;
  }
  // From here IsConnected is false, so writes fail and device data still queued is dropped. The
  // object itself lives until the posted entry runs, which lets a handler of this connection call
  // Close on it.
  state_ = State::Closing;
  SimPeer* peer = &peer_;
  peer_.platform_.Post([peer] {
    // The connection may have gone with its socket before this entry runs.
    if (peer->connection_ != nullptr && peer->connection_->state_ == State::Closing) {
      peer->connection_->End();
    }
  });
}

std::string SimServerConnection::RemoteAddress() const {
  return peer_.Address();
}

int SimServerConnection::RemotePort() const {
  return peer_.Port();
}

void SimServerConnection::End() {
  // Set before the handler runs, so a Close called from OnDisconnect returns at once and the
  // connection is not ended twice.
  state_ = State::Ended;
  if (OnDisconnect) {
    OnDisconnect();
  }
  // Destroys this object, so no member may be used after this call.
  socket_.Free(*this);
}

// ---- SimPeer

bool SimPeer::IsConnected() const {
  return connection_ != nullptr && connection_->IsConnected();
}

std::string SimPeer::TakeWritten() {
  return written_.Take();
}

void SimPeer::Send(const std::string& bytes, int delayMs) {
  PostToOpen(
      [bytes](SimServerConnection& c) {
        if (c.OnData) {
          c.OnData(bytes);
        }
      },
      delayMs);
}

void SimPeer::Close(int delayMs) {
  PostToOpen([](SimServerConnection& c) { c.End(); }, delayMs);
}

void SimPeer::RaiseError(int code, int delayMs) {
  PostToOpen(
      [code](SimServerConnection& c) {
        if (c.OnError) {
          c.OnError(code);
        }
      },
      delayMs);
}

void SimPeer::PostToOpen(std::function<void(SimServerConnection&)> fn, int delayMs) {
  platform_.Post(
      [this, fn = std::move(fn)] {
        if (connection_ != nullptr && connection_->IsConnected()) {
          fn(*connection_);
        }
      },
      delayMs);
}

void SimPeer::Written(const std::string& bytes) {
  written_.Add(bytes);
}

// ---- SimServerSocket

SimServerSocket::SimServerSocket(SimPlatform& platform) : platform_(platform) {
  platform_.serverSockets_.push_back(this);
}

SimServerSocket::~SimServerSocket() {
  auto& all = platform_.serverSockets_;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  // These connections go without an OnDisconnect, because End is not run. Each clears its peer's
  // pointer, so an accept entry still queued returns before it touches this socket.
  connections_.clear();
}

ListenResult SimServerSocket::Listen(const std::string& address, int port, int backlog) {
  // Stopping first keeps the socket's own earlier address from counting as a clash below. It also
  // means that a failed Listen leaves the socket not listening.
  Stop();
  if (port < 0 || port > 65535) {
    return {false, BadTcpPortMessage(port)};
  }
  if (port == 0) {
    port = platform_.FreeServerPort();
  }
  for (const SimServerSocket* other : platform_.serverSockets_) {
    if (other->Overlaps(address, port)) {
      return {false, kAddressInUse};
    }
  }
  address_ = address;
  port_ = port;
  backlog_ = backlog;
  listening_ = true;
  return {};
}

void SimServerSocket::Stop() {
  // Accepted connections stay up; one not yet accepted is turned away when its accept entry runs.
  listening_ = false;
}

bool SimServerSocket::Serves(const std::string& host, int port) const {
  return listening_ && port == port_ && (address_.empty() || address_ == host);
}

bool SimServerSocket::Overlaps(const std::string& address, int port) const {
  return listening_ && port == port_ &&
         (address_.empty() || address.empty() || address_ == address);
}

void SimServerSocket::Connect(SimPeer& peer) {
  connections_.push_back(std::make_unique<SimServerConnection>(*this, peer));
  peer.connection_ = connections_.back().get();
  PostAccept(peer);
}

void SimServerSocket::PostAccept(SimPeer& peer) {
  SimPeer* p = &peer;
  platform_.Post([this, p] {
    SimServerConnection* c = p->connection_;
    if (c == nullptr || c->state_ != SimServerConnection::State::Accepting) {
      return;
    }
    if (!listening_) {  // closed before it was accepted: the device is turned away
      Free(*c);
      return;
    }
    // With a limit of 2 and four devices dialling in a row, the first two are accepted, the third
    // waits and raises OnAcceptPaused, and the fourth waits silently.
    if (AtLimit()) {
      waiting_.push_back(p);
      if (!paused_) {
        paused_ = true;
        if (OnAcceptPaused) {
          OnAcceptPaused(kTooManyOpenFiles);
        }
      }
      return;
    }
    paused_ = false;
    c->state_ = SimServerConnection::State::Open;
    if (OnNewConnection) {
      OnNewConnection(*c);
    }
  });
}

bool SimServerSocket::AtLimit() const {
  if (connectionLimit_ == SIZE_MAX) {
    return false;
  }
  // Waiting connections are still Accepting and take no place, while a Closing or Ended one keeps
  // its place until it is freed.
  const auto accepted = std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return c->state_ != SimServerConnection::State::Accepting;
  });
  return static_cast<size_t>(accepted) >= connectionLimit_;
}

void SimServerSocket::Free(SimServerConnection& connection) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const auto& c) { return c.get() == &connection; });
  if (it != connections_.end()) {
    connections_.erase(it);
  }
  // A freed descriptor lets the connection that waited longest in.
  if (!waiting_.empty() && !AtLimit()) {
    // Taken off the list before posting, because the accept entry checks the limit again and puts
    // the peer back if no place is left. After Stop, the same path turns waiting devices away one
    // after another.
    SimPeer* next = waiting_.front();
    waiting_.erase(waiting_.begin());
    PostAccept(*next);
  }
}

}  // namespace kalvoro
