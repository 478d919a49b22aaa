#include "platform/qt/QtServerSocket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "platform/PortCodes.h"

namespace kalvoro {

namespace {

// After a shortage of file descriptors, accepting starts again this much later:
// at once, the same shortage would only repeat.
constexpr int kResumeAcceptingMs = 100;

constexpr char kNotConnected[] = "Not connected";

// IPv4 peers of a dual-stack socket come as "::ffff:a.b.c.d".
std::string DottedAddress(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

}  // namespace

class QtServerSocket::Connection final : public ServerConnection {
 public:
  Connection(QtServerSocket& owner, uint64_t id, std::unique_ptr<QTcpSocket> socket)
      : owner_(owner),
        id_(id),
        socket_(std::move(socket)),
        address_(DottedAddress(socket_->peerAddress())),
        port_(socket_->peerPort()) {
    QTcpSocket* s = socket_.get();
    QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
      const QByteArray bytes = socket_->readAll();
      owner_.Post(id_, [data = bytes.toStdString()](Connection& c) {
        if (!c.closed_ && c.OnData) {
          c.OnData(data);
        }
      });
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::RemoteHostClosedError) {
        return;  // the disconnect follows
      }
      owner_.Post(id_, [code = kPlatformErrorBase + e](Connection& c) {
        if (!c.closed_ && c.OnError) {
          c.OnError(code);
        }
      });
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this] { End(); });
  }

  ~Connection() override {
    QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
    socket_->abort();
  }

  bool Write(const std::string& bytes, std::string& error) override {
    if (!IsConnected()) {
      error = kNotConnected;
      return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (socket_->write(bytes.data(), size) != size) {
      error = socket_->errorString().toStdString();
      return false;
    }
    return true;
  }

  bool IsConnected() const override {
    return !closed_ && !ended_ && socket_->state() == QAbstractSocket::ConnectedState;
  }

  void Close() override {
    if (closed_ || ended_) {
      return;
    }
    closed_ = true;
    socket_->disconnectFromHost();  // may report the disconnect at once
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
      End();
    }
  }

  std::string RemoteAddress() const override { return address_; }
  int RemotePort() const override { return port_; }

 private:
  void End() {
    if (!ended_) {
      ended_ = true;
      owner_.PostEnd(id_);
    }
  }

  QtServerSocket& owner_;
  const uint64_t id_;
  std::unique_ptr<QTcpSocket> socket_;
  const std::string address_;
  const int port_;
  bool closed_ = false;  // by Close(): nothing but the disconnect is delivered any more
  bool ended_ = false;   // the disconnect is on its way
};

QtServerSocket::QtServerSocket()
    : context_(std::make_unique<QObject>()), server_(std::make_unique<QTcpServer>()) {
  QObject::connect(server_.get(), &QTcpServer::newConnection, context_.get(),
                   [this] { AcceptPending(); });
  QObject::connect(server_.get(), &QTcpServer::acceptError, context_.get(), [this] {
    QTimer::singleShot(kResumeAcceptingMs, context_.get(), [this] {
      if (server_->isListening()) {
        server_->resumeAccepting();
      }
    });
  });
}

QtServerSocket::~QtServerSocket() {
  QObject::disconnect(server_.get(), nullptr, nullptr, nullptr);
  connections_.clear();
  server_->close();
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
  server_->setListenBacklogSize(backlog);
  server_->setMaxPendingConnections(backlog);
  if (!server_->listen(host, static_cast<quint16>(port))) {
    return {false, server_->errorString().toStdString()};
  }
  return {};
}

void QtServerSocket::Stop() {
  server_->close();
}

bool QtServerSocket::IsListening() const {
  return server_->isListening();
}

int QtServerSocket::ListeningPort() const {
  return server_->isListening() ? server_->serverPort() : 0;
}

void QtServerSocket::AcceptPending() {
  while (server_->hasPendingConnections()) {
    std::unique_ptr<QTcpSocket> socket(server_->nextPendingConnection());
    socket->setParent(nullptr);
    const uint64_t id = nextId_++;
    auto& connection = connections_[id];
    connection = std::make_unique<Connection>(*this, id, std::move(socket));
    if (OnNewConnection) {
      OnNewConnection(*connection);
    }
  }
}

void QtServerSocket::Post(uint64_t id, std::function<void(Connection&)> event) {
  QMetaObject::invokeMethod(
      context_.get(),
      [this, id, event = std::move(event)] {
        if (auto it = connections_.find(id); it != connections_.end()) {
          event(*it->second);
        }
      },
      Qt::QueuedConnection);
}

void QtServerSocket::PostEnd(uint64_t id) {
  QMetaObject::invokeMethod(
      context_.get(),
      [this, id] {
        auto it = connections_.find(id);
        if (it == connections_.end()) {
          return;
        }
        if (it->second->OnDisconnect) {
          it->second->OnDisconnect();
        }
        connections_.erase(id);
      },
      Qt::QueuedConnection);
}

}  // namespace kalvoro
