#include "platform/qt/ConnectionSet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ServerSocket.h"

namespace kalvoro {

namespace {

// Ready connections served per pass of the event loop; the rest wait for the next pass.
constexpr int kBatch = 64;

constexpr char kNotConnected[] = "Not connected";
constexpr char kOutputFull[] = "Output buffer full";

// The peer's address as dotted IPv4 where it is one (also when mapped into IPv6), and port.
bool PeerOf(int fd, std::string& address, int& port) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    port = ntohs(v6.sin6_port);
  }
  address = text;
  return true;
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

class ConnectionSet::Connection final : public ServerConnection {
 public:
  // Open: reading and writing. Draining: closed by us, queued output still going out.
  // Shut: descriptor closed, the disconnect on its way. Ended: the disconnect delivered.
  enum class State { Open, Draining, Shut, Ended };

  Connection(ConnectionSet& set, int fd, std::string address, int port)
      : set_(set), fd_(fd), address_(std::move(address)), port_(port) {}
  ~Connection() override { Shut(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Write(const std::string& bytes, std::string& error) override {
    if (state_ != State::Open) {
      error = kNotConnected;
      return false;
    }
    size_t sent = 0;
    if (output_.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && !WouldBlock(errno)) {
        error = std::strerror(errno);
        return false;
      }
      sent = n > 0 ? static_cast<size_t>(n) : 0;
      if (sent == bytes.size()) {
        return true;
      }
    } else if (output_.size() + bytes.size() > kOutputCap) {
      error = kOutputFull;
      return false;
    }
    output_.append(bytes, sent);
    Watch(EPOLLIN | EPOLLOUT);
    return true;
  }

  bool IsConnected() const override { return state_ == State::Open; }

  void Close() override {
    if (state_ != State::Open) {
      return;
    }
    if (output_.empty()) {
      ShutAndEnd();
    } else {
      state_ = State::Draining;
      Watch(EPOLLOUT);
    }
  }

  void Abort() override {
    if (state_ == State::Open || state_ == State::Draining) {
      std::string().swap(output_);
      ShutAndEnd();
    }
  }

  std::string RemoteAddress() const override { return address_; }
  int RemotePort() const override { return port_; }

  // Sends what is queued, as far as the system takes it.
  void Flush() {
    while (!output_.empty()) {
      const ssize_t n = send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL);
      if (n < 0 && WouldBlock(errno)) {
        return;
      }
      if (n <= 0) {
        break;  // the peer is gone; reading reports it
      }
      output_.erase(0, static_cast<size_t>(n));
    }
    std::string().swap(output_);
    if (state_ == State::Draining) {
      ShutAndEnd();
    } else {
      Watch(EPOLLIN);
    }
  }

  void Watch(uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.ptr = this;
    epoll_ctl(set_.epoll_, EPOLL_CTL_MOD, fd_, &e);
  }

  // Closes the descriptor; the connection stays until its disconnect is delivered.
  void Shut() {
    if (fd_ >= 0) {
      epoll_ctl(set_.epoll_, EPOLL_CTL_DEL, fd_, nullptr);
      ::close(fd_);
      fd_ = -1;
      if (set_.OnDescriptorFreed) {
        set_.OnDescriptorFreed();
      }
    }
  }

  void ShutAndEnd() {
    Shut();
    state_ = State::Shut;
    set_.ending_.push_back(this);
    if (!set_.endsPosted_) {
      set_.endsPosted_ = true;
      QMetaObject::invokeMethod(
          set_.context_.get(), [&set = set_] { set.DeliverEnds(); }, Qt::QueuedConnection);
    }
  }

  ConnectionSet& set_;
  int fd_;
  const std::string address_;
  const int port_;
  State state_ = State::Open;
  std::string output_;  // what the system did not take yet; no memory while empty
};

ConnectionSet::ConnectionSet()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), context_(std::make_unique<QObject>()) {
  if (epoll_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { ServeReady(); });
  }
}

ConnectionSet::~ConnectionSet() {
  OnDescriptorFreed = nullptr;
  notifier_.reset();
  context_.reset();  // cancels a pending delivery of ends
  connections_.clear();
  if (epoll_ >= 0) {
    ::close(epoll_);
  }
}

ServerConnection* ConnectionSet::Add(int fd) {
  std::string address;
  int port = 0;
  epoll_event e{};
  e.events = EPOLLIN;
  if (epoll_ < 0 || !PeerOf(fd, address, port)) {
    ::close(fd);
    return nullptr;
  }
  auto connection = std::make_unique<Connection>(*this, fd, std::move(address), port);
  e.data.ptr = connection.get();
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
    connection->fd_ = -1;
    ::close(fd);
    return nullptr;
  }
  Connection* c = connection.get();
  connections_.emplace(c, std::move(connection));
  return c;
}

void ConnectionSet::ServeReady() {
  epoll_event events[kBatch];
  const int n = epoll_wait(epoll_, events, kBatch, 0);
  const std::weak_ptr<int> alive = alive_;
  char chunk[kChunk];
  for (int i = 0; i < n; ++i) {
    // Connections are freed only in DeliverEnds, so every pointer of this pass is valid; one
    // that a handler closed meanwhile has no descriptor any more.
    auto& c = *static_cast<Connection*>(events[i].data.ptr);
    if (c.fd_ >= 0 && ((events[i].events & EPOLLOUT) != 0 || !c.output_.empty())) {
      c.Flush();
    }
    if (c.state_ != Connection::State::Open ||
        (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) {
      continue;
    }
    const ssize_t got = recv(c.fd_, chunk, sizeof chunk, 0);
    const int error = got < 0 ? errno : 0;
    if (got > 0) {
      if (c.OnData) {
        c.OnData(std::string(chunk, static_cast<size_t>(got)));
      }
    } else if (got < 0 && WouldBlock(error)) {
      continue;
    } else if (got == 0 || error == ECONNRESET || error == EPIPE) {
      // The peer closed or reset the connection; reported after what this pass brought in.
      c.ShutAndEnd();
      continue;
    } else {
      c.Watch(0);  // not watched any more, so the error is not reported on every pass
      if (c.OnError) {
        c.OnError(error);
      }
    }
    if (alive.expired()) {
      return;
    }
  }
}

void ConnectionSet::DeliverEnds() {
  endsPosted_ = false;
  const std::weak_ptr<int> alive = alive_;
  const std::vector<Connection*> ending = std::move(ending_);
  ending_.clear();
  for (Connection* c : ending) {
    c->state_ = Connection::State::Ended;
    if (c->OnDisconnect) {
      c->OnDisconnect();
    }
    if (alive.expired()) {
      return;
    }
    Free(*c);
  }
}

void ConnectionSet::Free(Connection& connection) {
  connections_.erase(&connection);
}

}  // namespace kalvoro
