#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Port.h"

class QIODevice;
class QObject;
class QSerialPort;
class QTcpSocket;

namespace kalvoro {

// A Port that is a QSerialPort when the settings name no host (8N1, no flow
// control, at the given baud rate) and a QTcpSocket client otherwise.
//
// Open failures: a missing device is NotFound; a device held by another open
// (Qt's lock file, or a busy device) is InUse; anything else, and a TCP port
// number outside 1..65535, is Other. The message is Qt's own text.
//
// Lost links: a TCP peer that closes or resets gives one OnDisconnect. Any
// other error on an open or opening port closes the port, then gives one
// OnError with the POSIX error number where Qt's error names one (refused,
// timed out, host or network unreachable; told apart by Qt's English text
// where Qt folds several into NetworkError), else kPlatformErrorBase + Qt's
// error number. Bytes received before the loss can still be read.
//
// Every event is delivered from the Qt event loop, never inside a call into
// the port. Close() (and Open(), which closes first) fires no event, not even
// OnDisconnect for a connected TCP link, and drops events not yet delivered.
//
// OutSize (16 bits) bounds the bytes waiting to be written: once the system's
// buffers are full (a peer that stops reading), Write refuses what would take
// Qt's own buffer beyond it.
class QtPort final : public Port {
 public:
  QtPort();
  ~QtPort() override;
  QtPort(const QtPort&) = delete;
  QtPort& operator=(const QtPort&) = delete;

  OpenResult Open(const PortSettings& settings) override;
  void Close() override;
  bool IsOpen() const override { return open_; }

  bool Write(const std::string& bytes, std::string& error) override;
  std::string ReadAll() override;
  long long BytesToWrite() const override;

  void SetOutSize(int bytes) override { outSize_ = bytes & 0xFFFF; }
  int OutSize() const override { return outSize_; }

 private:
  OpenResult OpenSerial(const PortSettings& settings);
  OpenResult OpenTcp(const PortSettings& settings);
  // The serial port or the socket, whichever the latest Open chose.
  QIODevice* Device() const;
  void TakeInput();
  // Qt's error numbers (QSerialPort::SerialPortError, QAbstractSocket::SocketError).
  void HandleSerialError(int error);
  void HandleSocketError(int error);
  // The link is gone: the device is closed and the loss delivered once; later
  // errors of the same link find the port closed.
  void LoseToPeer();
  void LoseWithError(int code);
  // Closes the device, keeping what was received.
  void Shut();
  void Post(std::function<void()> event);

  std::unique_ptr<QObject> context_;  // receives the queued deliveries
  std::unique_ptr<QSerialPort> serial_;
  std::unique_ptr<QTcpSocket> socket_;
  bool tcp_ = false;
  bool open_ = false;
  unsigned generation_ = 0;  // bumped by Close(): older deliveries are dropped
  std::string input_;
  int outSize_ = kDefaultOutSize;
};

}  // namespace kalvoro
