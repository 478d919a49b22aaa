#pragma once

// Devices that dial a server socket, the same way on the simulated platform and
// over real loopback TCP, so that one test body covers both.

#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>

#include "QtTestSupport.h"
#include "platform/qt/QtPlatform.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro::dial {

// The device's end of one connection.
class DeviceEnd {
 public:
  virtual ~DeviceEnd() = default;
  virtual void Send(const std::string& bytes) = 0;
  virtual void Close() = 0;
  // Accepted (simulated) or connected (TCP), and not closed by either side.
  virtual bool Connected() = 0;
  // Every byte the server wrote so far.
  virtual const std::string& Received() = 0;
  // How the server sees this device.
  virtual std::string Address() const = 0;
  virtual int Port() const = 0;
};

// A platform, a way for devices to reach its server sockets, and a way to let
// events happen.
class Network {
 public:
  virtual ~Network() = default;
  virtual Platform& Plat() = 0;
  // nullptr when the device cannot get through.
  virtual std::unique_ptr<DeviceEnd> Dial(int port) = 0;
  // Lets events happen until done() holds, within a bound; returns done().
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Lets events happen for a while: for checks that something does not happen.
  virtual void Idle() = 0;
};

class SimDeviceEnd final : public DeviceEnd {
 public:
  explicit SimDeviceEnd(SimPeer& peer) : peer_(peer) {}
  void Send(const std::string& bytes) override { peer_.Send(bytes); }
  void Close() override { peer_.Close(); }
  bool Connected() override { return peer_.IsConnected(); }
  const std::string& Received() override { return received_ += peer_.TakeWritten(); }
  std::string Address() const override { return peer_.Address(); }
  int Port() const override { return peer_.Port(); }

 private:
  SimPeer& peer_;
  std::string received_;
};

// Devices dial from 192.0.2.10, ports 4660 and up.
class SimNetwork final : public Network {
 public:
  static constexpr int kStepMs = 1;
  static constexpr int kBoundMs = 60'000;

  Platform& Plat() override { return sim; }
  std::unique_ptr<DeviceEnd> Dial(int port) override {
    SimPeer* peer = sim.Dial("127.0.0.1", port, "192.0.2.10", nextPort_++);
    if (peer == nullptr) {
      return nullptr;
    }
    return std::make_unique<SimDeviceEnd>(*peer);
  }
  bool RunUntil(const std::function<bool()>& done) override {
    for (int ms = 0; ms < kBoundMs && !done(); ms += kStepMs) {
      sim.Advance(kStepMs);
    }
    return done();
  }
  void Idle() override { sim.Advance(100); }

  SimPlatform sim;

 private:
  int nextPort_ = 4660;
};

class TcpDeviceEnd final : public DeviceEnd {
 public:
  TcpDeviceEnd() {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
      const QByteArray bytes = socket_.readAll();
      received_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    });
  }
  bool Open(int port) {
    socket_.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    RunUntil([this] {
      return socket_.state() != QAbstractSocket::ConnectingState &&
             socket_.state() != QAbstractSocket::HostLookupState;
    });
    port_ = socket_.localPort();
    return socket_.state() == QAbstractSocket::ConnectedState;
  }
  void Send(const std::string& bytes) override {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  void Close() override { socket_.disconnectFromHost(); }
  bool Connected() override { return socket_.state() == QAbstractSocket::ConnectedState; }
  const std::string& Received() override { return received_; }
  std::string Address() const override { return "127.0.0.1"; }
  int Port() const override { return port_; }

 private:
  QTcpSocket socket_;
  int port_ = 0;
  std::string received_;
};

// Devices dial 127.0.0.1 from ports of the system's choosing.
class TcpNetwork final : public Network {
 public:
  Platform& Plat() override { return qt; }
  std::unique_ptr<DeviceEnd> Dial(int port) override {
    auto device = std::make_unique<TcpDeviceEnd>();
    if (!device->Open(port)) {
      return nullptr;
    }
    return device;
  }
  bool RunUntil(const std::function<bool()>& done) override { return kalvoro::RunUntil(done); }
  void Idle() override { RunFor(100); }

  QtPlatform qt;
};

}  // namespace kalvoro::dial
