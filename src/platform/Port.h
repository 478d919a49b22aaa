#pragma once

#include <functional>
#include <string>

namespace kalvoro {

// Where a port connects to. An empty host means a serial line at serialPath;
// otherwise a TCP client connection to host:tcpPort.
struct PortSettings {
  std::string host;
  int tcpPort = 0;
  std::string serialPath;
  int baud = 115200;
};

// Why an open failed, as the engine classifies it.
enum class OpenFailure {
  None,      // opened (serial), or connection attempt started (TCP)
  Other,     // any other failure
  InUse,     // the serial port is held by another open
  NotFound,  // the serial port does not exist
};

struct OpenResult {
  OpenFailure failure = OpenFailure::None;
  std::string message;  // the platform's own text for a failure
  bool ok() const { return failure == OpenFailure::None; }
};

// A serial port or TCP client connection, owned by one link engine. Events
// arrive on the thread of the event loop, never from inside a call into the
// port. After a port error on an open or opening port the port is closed by the
// port layer and OnError fires once; a peer that closes a TCP connection is
// reported once through OnDisconnect instead.
class Port {
 public:
  static constexpr int kDefaultOutSize = 4096;

  virtual ~Port() = default;

  virtual OpenResult Open(const PortSettings& settings) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Queues bytes for writing; false with a message when they cannot be queued, also
  // when the bytes still waiting to be written would exceed OutSize.
  virtual bool Write(const std::string& bytes, std::string& error) = 0;
  // Takes every byte received so far.
  virtual std::string ReadAll() = 0;
  // Bytes queued but not yet handed to the line.
  virtual long long BytesToWrite() const = 0;

  virtual void SetOutSize(int bytes) = 0;
  virtual int OutSize() const = 0;

  // Bytes came. It may run inside the platform's own read notification: the handler takes the
  // bytes and must not close or destroy the port; the other events may do anything.
  std::function<void()> OnDataAvailable;
  std::function<void()> OnConnect;     // TCP: the connection came up
  std::function<void()> OnDisconnect;  // TCP: the peer closed the connection
  std::function<void(int code)> OnError;
};

}  // namespace kalvoro
