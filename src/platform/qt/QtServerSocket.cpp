#include "platform/qt/QtServerSocket.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <utility>

#include "platform/PortCodes.h"
#include "platform/qt/ConnectionSet.h"

namespace kalvoro {

namespace {

// After a shortage of file descriptors with none of ours freed, accepting is tried again this
// much later: at once, the same shortage would only repeat.
constexpr int kResumeAcceptingMs = 100;

// A server holds a descriptor per device: it may use all the system allows the process.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// Hands accepted descriptors over as they are, with no QTcpSocket made for them; they are
// announced from the newConnection signal, which QTcpServer lets the handler survive.
class QtServerSocket::Listener final : public QTcpServer {
 public:
  std::deque<int> accepted;

 protected:
  void incomingConnection(qintptr fd) override { accepted.push_back(static_cast<int>(fd)); }
};

QtServerSocket::QtServerSocket()
    : context_(std::make_unique<QObject>()),
      connections_(std::make_unique<ConnectionSet>()),
      listener_(std::make_unique<Listener>()),
      resume_(std::make_unique<QTimer>()),
      announce_(std::make_unique<QTimer>()) {
  announce_->setSingleShot(true);
  announce_->setInterval(0);
  QObject::connect(announce_.get(), &QTimer::timeout, context_.get(), [this] {
    announced_ = 0;
    AnnounceAccepted();
  });
  resume_->setSingleShot(true);
  resume_->setInterval(kResumeAcceptingMs);
  QObject::connect(resume_.get(), &QTimer::timeout, context_.get(), [this] { ResumeAccepting(); });
  connections_->OnDescriptorFreed = [this] {
    if (resume_->isActive()) {
      ResumeAccepting();
    }
  };
  // QTcpServer accepts every waiting connection in one pass, one descriptor per signal.
  QObject::connect(listener_.get(), &QTcpServer::newConnection, context_.get(),
                   [this] { AnnounceAccepted(); });
  QObject::connect(listener_.get(), &QTcpServer::acceptError, context_.get(),
                   [this](QAbstractSocket::SocketError error) {
                     // QTcpServer has paused accepting.
                     if (error == QAbstractSocket::SocketResourceError && !paused_) {
                       paused_ = true;
                       if (OnAcceptPaused) {
                         OnAcceptPaused(listener_->errorString().toStdString());
                       }
                     }
                     resume_->start();
                   });
}

QtServerSocket::~QtServerSocket() {
  QObject::disconnect(listener_.get(), nullptr, nullptr, nullptr);
  listener_->close();
  for (int fd : listener_->accepted) {
    ::close(fd);
  }
  connections_.reset();
}

ListenResult QtServerSocket::Listen(const std::string& address, int port, int backlog) {
  Stop();
  QHostAddress host(QHostAddress::Any);
  if (!address.empty() && !host.setAddress(QString::fromStdString(address))) {
    return {false, "Invalid listen address " + address};
  }
  if (port < 0 || port > 65535) {
    return {false, BadTcpPortMessage(port)};
  }
  RaiseOpenFileLimit();
  listener_->setListenBacklogSize(backlog);
  if (!listener_->listen(host, static_cast<quint16>(port))) {
    return {false, listener_->errorString().toStdString()};
  }
  return {};
}

void QtServerSocket::Stop() {
  resume_->stop();
  announce_->stop();
  listener_->close();
  for (int fd : std::exchange(listener_->accepted, {})) {
    ::close(fd);
  }
}

bool QtServerSocket::IsListening() const {
  return listener_->isListening();
}

int QtServerSocket::ListeningPort() const {
  return listener_->isListening() ? listener_->serverPort() : 0;
}

void QtServerSocket::Accept(int fd) {
  paused_ = false;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  ServerConnection* connection = connections_->Add(fd);
  if (connection != nullptr && OnNewConnection) {
    OnNewConnection(*connection);
  }
}

void QtServerSocket::AnnounceAccepted() {
  // A handler may destroy this socket.
  const std::weak_ptr<int> alive = alive_;
  while (announced_ < kAcceptBatch && !listener_->accepted.empty()) {
    const int fd = listener_->accepted.front();
    listener_->accepted.pop_front();
    ++announced_;
    Accept(fd);
    if (alive.expired()) return;
  }
  // The zero-time timer fires once this pass is over: the count starts anew, and what waits
  // is announced then.
  if ((announced_ > 0 || !listener_->accepted.empty()) && !announce_->isActive()) {
    announce_->start();
  }
}

void QtServerSocket::ResumeAccepting() {
  resume_->stop();
  if (listener_->isListening()) {
    listener_->resumeAccepting();
  }
}

}  // namespace kalvoro
