#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Port.h"
#include "platform/sim/SimWrittenBytes.h"

namespace kalvoro {

class SimPlatform;
class SimPort;

// The far end of a simulated serial line or TCP endpoint, driven by a test or
// a simulated device. At most one port holds a line at a time: a second serial
// open gets InUse, a second TCP connection is refused.
//
// What the far end does to the port (Send, Drop, RaiseError) is posted on the
// platform's queue and reaches whichever port holds the line when it falls
// due; with no port holding it, it is lost, as on a real wire.
class SimLine {
 public:
  SimLine(SimPlatform& platform, bool tcp);
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  bool IsTcp() const { return tcp_; }
  // A port holds the line: serial opened, or TCP connecting or connected.
  bool IsOpen() const { return holder_ != nullptr; }
  // Serial opened, or TCP connected.
  bool IsConnected() const;
  // Opens that named this line, whatever came of them.
  int OpenAttempts() const { return openAttempts_; }
  // Writes the holding port tried on an open line, failed ones included.
  int WriteAttempts() const { return writeAttempts_; }
  // The settings of the latest open.
  const PortSettings& Settings() const { return settings_; }

  // Every byte the port wrote since the last call.
  std::string TakeWritten();
  // Called, from the queue, after the port wrote; consecutive writes before
  // it runs give one call. Take the bytes with TakeWritten().
  std::function<void()> OnWritten;

  // Bytes for the port: appended to its input and announced with
  // OnDataAvailable after delayMs.
  void Send(const std::string& bytes, int delayMs = 0);
  // The far end goes away as the real port reports it: a TCP peer closes
  // (OnDisconnect); a serial line fails to read (port closed, then
  // OnError(kErrSerialReadFailed)).
  void Drop(int delayMs = 0);
  // The port is closed, then OnError(code).
  void RaiseError(int code, int delayMs = 0);

  // Opens fail with this class and message until cleared.
  void FailOpens(OpenFailure failure, const std::string& message);
  void ClearOpenFailure() { openFailure_.reset(); }
  // TCP: OnConnect comes this long after the open (default 0).
  void SetConnectDelay(int ms) { connectDelay_ = ms; }
  // TCP: attempts are refused (OnError(kErrConnectionRefused)) instead.
  void SetRefuseConnects(bool on) { refuse_ = on; }
  // Every write fails with this message until cleared.
  void SetWriteFailure(const std::string& message) { writeFailure_ = message; }
  void ClearWriteFailure() { writeFailure_.reset(); }
  // What the holding port reports as BytesToWrite (default 0).
  void SetBytesToWrite(long long n) { bytesToWrite_ = n; }

 private:
  friend class SimPort;

  // Called by SimPort.
  void NoteOpen(const PortSettings& settings);
  void Attach(SimPort& port) { holder_ = &port; }
  void Detach() { holder_ = nullptr; }
  void Written(const std::string& bytes);

  SimPlatform& platform_;
  const bool tcp_;
  SimPort* holder_ = nullptr;
  int openAttempts_ = 0;
  PortSettings settings_;
  SimWrittenBytes written_;
  std::optional<OpenResult> openFailure_;
  int connectDelay_ = 0;
  bool refuse_ = false;
  std::optional<std::string> writeFailure_;
  int writeAttempts_ = 0;
  long long bytesToWrite_ = 0;
};

}  // namespace kalvoro
