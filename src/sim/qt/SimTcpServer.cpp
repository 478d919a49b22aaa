/*
 * Offers the device bus on a TCP port, driven by Qt's event loop. Listen resolves the host and
 * opens the port; Accept then gives each client its own reply path, so that replies and drops
 * reach the connection the request came over. WriteToAll goes round these paths and writes to the
 * sockets directly.
 */
#include "sim/qt/SimTcpServer.h"

#include <QHostInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "platform/Platform.h"

namespace kalvoro {

SimDeviceContext QtSimContext(Platform& platform) {
  return {[&platform] { return platform.Now(); },
          [](std::function<void()> task, int delayMs) {
            // Precise timers matter for split replies, whose bytes are only 1 ms apart. No context
            // object is given, so a task runs even if its connection has gone and has to check
            // that itself.
            QTimer::singleShot(delayMs, Qt::PreciseTimer, std::move(task));
          }};
}

SimTcpServer::SimTcpServer(SimDeviceBus& bus) : FBus(bus), FServer(std::make_unique<QTcpServer>()) {
  QObject::connect(FServer.get(), &QTcpServer::newConnection, FServer.get(), [this] { Accept(); });
}

// Defined here because destroying FServer needs the full QTcpServer type, which the header only
// declares.
SimTcpServer::~SimTcpServer() = default;

bool SimTcpServer::Listen(const std::string& host, int port, std::string& error) {
  // A simulator is for trying things out: the network reaches it only when asked for.
  QHostAddress address(QHostAddress::LocalHost);
  if (!host.empty()) {
    const QString name = QString::fromStdString(host);
    // A literal address is used as it is. Anything else is looked up, which blocks until the
    // lookup ends, and the first address found is taken.
    if (!address.setAddress(name)) {
      const QList<QHostAddress> found = QHostInfo::fromName(name).addresses();
      if (found.isEmpty()) {
        error = "Unknown host " + host;
        return false;
      }
      address = found.front();
    }
  }
  // Checked before the cast to 16 bits, which would turn 65536 into 0 and so take any free port.
  if (port < 0 || port > 65535) {
    error = "Invalid TCP port number " + std::to_string(port);
    return false;
  }
  if (!FServer->listen(address, static_cast<quint16>(port))) {
    error = FServer->errorString().toStdString();
    return false;
  }
  return true;
}

std::string SimTcpServer::ListenAddress() const {
  const QHostAddress address = FServer->serverAddress();
  const std::string text = address.toString().toStdString();
  const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  return (ipv6 ? "[" + text + "]" : text) + ":" + std::to_string(ListenPort());
}

int SimTcpServer::ListenPort() const {
  return FServer->serverPort();
}

void SimTcpServer::WriteToAll(const std::string& bytes) {
  // Accepted connections are the server's children until they go.
  for (QTcpSocket* socket : FServer->findChildren<QTcpSocket*>()) {
    if (socket->state() == QAbstractSocket::ConnectedState) {
      socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
  }
}

void SimTcpServer::Accept() {
  // One signal may stand for several waiting connections, so all of them are taken.
  while (QTcpSocket* socket = FServer->nextPendingConnection()) {
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Late replies and drops may come after the client went away: they then do nothing.
    const QPointer<QTcpSocket> guard(socket);
    const SimReplyPath path{[guard](const std::string& bytes) {
                              if (guard)
                                guard->write(bytes.data(), static_cast<qint64>(bytes.size()));
                            },
                            [guard] {
                              if (guard) guard->disconnectFromHost();
                            }};
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, path] {
      const QByteArray bytes = socket->readAll();
      FBus.Feed(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), path);
    });
    // The socket is still emitting this signal, so its deletion is left to the event loop; after
    // that the guards read null.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace kalvoro
