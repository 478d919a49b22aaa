#include "platform/qt/QtPort.h"

#include <unistd.h>

#include <QMetaObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <cerrno>
#include <utility>

#include "platform/PortCodes.h"

namespace kalvoro {

namespace {

static_assert(kErrSerialReadFailed == kPlatformErrorBase + QSerialPort::ReadError);

// Qt folds several socket errors into NetworkError; its English text tells
// those with a POSIX number apart.
struct NetworkErrorText {
  const char* text;
  int code;
};
constexpr NetworkErrorText kNetworkErrors[] = {
    {"Connection timed out", kErrTimedOut},
    {"Host unreachable", kErrHostUnreachable},
    {"Network unreachable", kErrNetworkUnreachable},
};

int SocketErrorCode(QAbstractSocket::SocketError error, const QString& text) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return kErrConnectionRefused;
    case QAbstractSocket::SocketTimeoutError:
      return kErrTimedOut;
    case QAbstractSocket::NetworkError:
      for (const auto& known : kNetworkErrors) {
        if (text == QLatin1String(known.text)) {
          return known.code;
        }
      }
      break;
    default:
      break;
  }
  return kPlatformErrorBase + error;
}

OpenFailure ClassifySerialFailure(QSerialPort::SerialPortError error, const std::string& path) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return OpenFailure::NotFound;
    case QSerialPort::PermissionError:
      // Qt takes the port's lock before it opens the device, and reports a
      // lock held by another open (and a busy device) as a permission error
      // too: a missing device whose name another program holds just then is
      // still missing; a device we may read and write is held, not
      // forbidden. As root only the lock can hold it.
      if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return OpenFailure::NotFound;
      return access(path.c_str(), R_OK | W_OK) == 0 ? OpenFailure::InUse : OpenFailure::Other;
    default:
      return OpenFailure::Other;
  }
}

}  // namespace

QtPort::QtPort()
    : context_(std::make_unique<QObject>()),
      serial_(std::make_unique<QSerialPort>()),
      socket_(std::make_unique<QTcpSocket>()) {
  QObject* ctx = context_.get();
  QObject::connect(serial_.get(), &QSerialPort::readyRead, ctx, [this] { TakeInput(); });
  QObject::connect(serial_.get(), &QSerialPort::errorOccurred, ctx,
                   [this](QSerialPort::SerialPortError error) { HandleSerialError(error); });
  QObject::connect(socket_.get(), &QTcpSocket::connected, ctx, [this] {
    Post([this] {
      if (OnConnect) {
        OnConnect();
      }
    });
  });
  QObject::connect(socket_.get(), &QTcpSocket::readyRead, ctx, [this] { TakeInput(); });
  QObject::connect(socket_.get(), &QTcpSocket::disconnected, ctx, [this] {
    if (open_) {
      LoseToPeer();
    }
  });
  QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, ctx,
                   [this](QAbstractSocket::SocketError error) { HandleSocketError(error); });
}

QtPort::~QtPort() {
  Close();
  QObject::disconnect(serial_.get(), nullptr, nullptr, nullptr);
  QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
}

OpenResult QtPort::Open(const PortSettings& settings) {
  Close();
  tcp_ = !settings.host.empty();
  return tcp_ ? OpenTcp(settings) : OpenSerial(settings);
}

OpenResult QtPort::OpenSerial(const PortSettings& settings) {
  serial_->setPortName(QString::fromStdString(settings.serialPath));
  serial_->setBaudRate(settings.baud);
  serial_->setDataBits(QSerialPort::Data8);
  serial_->setParity(QSerialPort::NoParity);
  serial_->setStopBits(QSerialPort::OneStop);
  serial_->setFlowControl(QSerialPort::NoFlowControl);
  if (!serial_->open(QIODevice::ReadWrite)) {
    return {ClassifySerialFailure(serial_->error(), settings.serialPath),
            serial_->errorString().toStdString()};
  }
  open_ = true;
  return {};
}

OpenResult QtPort::OpenTcp(const PortSettings& settings) {
  if (!IsValidTcpPort(settings.tcpPort)) {
    return {OpenFailure::Other, BadTcpPortMessage(settings.tcpPort)};
  }
  // Open before connecting: Qt may report a failure from inside connectToHost.
  open_ = true;
  socket_->connectToHost(QString::fromStdString(settings.host),
                         static_cast<quint16>(settings.tcpPort));
  return {};
}

void QtPort::Close() {
  ++generation_;
  // Bytes still queued (a broadcast just before the program ends) go to the system first.
  if (serial_->isOpen()) serial_->flush();
  if (socket_->state() == QAbstractSocket::ConnectedState) socket_->flush();
  Shut();
  input_.clear();
}

bool QtPort::Write(const std::string& bytes, std::string& error) {
  if (!open_) {
    error = kPortNotOpenMessage;
    return false;
  }
  QIODevice* device = Device();
  const auto size = static_cast<qint64>(bytes.size());
  // Qt would queue without limit for a peer that stops reading.
  if (device->bytesToWrite() + size > outSize_) {
    error = kOutputBufferFullMessage;
    return false;
  }
  if (device->write(bytes.data(), size) != size) {
    error = device->errorString().toStdString();
    return false;
  }
  // Handed to the system now, not on a later pass of the event loop: a frame costs one pass less.
  if (tcp_) {
    socket_->flush();
  } else {
    serial_->flush();
  }
  return true;
}

std::string QtPort::ReadAll() {
  return std::exchange(input_, {});
}

long long QtPort::BytesToWrite() const {
  if (!open_) {
    return 0;
  }
  return Device()->bytesToWrite();
}

QIODevice* QtPort::Device() const {
  return tcp_ ? static_cast<QIODevice*>(socket_.get()) : serial_.get();
}

void QtPort::TakeInput() {
  const QByteArray bytes = Device()->readAll();
  if (bytes.isEmpty()) {
    return;
  }
  input_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
  // Told at once, not one event-loop pass later: the owner only takes the bytes here.
  if (OnDataAvailable) {
    OnDataAvailable();
  }
}

void QtPort::HandleSerialError(int error) {
  // A pseudo-terminal whose far end closed repeats ReadError while it stays
  // open: closing at the first one ends it.
  if (!open_ || error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
    return;
  }
  LoseWithError(kPlatformErrorBase + error);
}

void QtPort::HandleSocketError(int error) {
  if (!open_) {
    return;
  }
  if (error == QAbstractSocket::RemoteHostClosedError) {
    LoseToPeer();
  } else {
    LoseWithError(
        SocketErrorCode(static_cast<QAbstractSocket::SocketError>(error), socket_->errorString()));
  }
}

void QtPort::LoseToPeer() {
  Shut();
  Post([this] {
    if (OnDisconnect) {
      OnDisconnect();
    }
  });
}

void QtPort::LoseWithError(int code) {
  Shut();
  Post([this, code] {
    if (OnError) {
      OnError(code);
    }
  });
}

void QtPort::Shut() {
  open_ = false;
  if (serial_->isOpen()) {
    serial_->close();
  }
  socket_->abort();
}

void QtPort::Post(std::function<void()> event) {
  QMetaObject::invokeMethod(
      context_.get(),
      [this, generation = generation_, event = std::move(event)] {
        if (generation == generation_) {
          event();
        }
      },
      Qt::QueuedConnection);
}

}  // namespace kalvoro
