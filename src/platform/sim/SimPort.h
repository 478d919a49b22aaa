#pragma once

#include <optional>
#include <string>

#include "platform/Port.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {

class SimLine;

// An in-memory port on a SimLine. Open classifies its failures like the real
// port: an unregistered serial path is NotFound ("No such file or directory"),
// a serial line another port holds is InUse ("port already open"), a TCP port
// number outside 1..65535 is Other; a TCP attempt to an endpoint that is not
// registered, refuses or is held starts, then ends in
// OnError(kErrConnectionRefused). Events come from the platform's queue.
//
// Close() (and Open(), which closes first) fires no event and drops events
// not yet delivered. Writes succeed only on an open serial line or a connected
// TCP link (a connecting one refuses them with kPortNotOpenMessage), and only
// while the line's scripted BytesToWrite leaves room for them within OutSize.
class SimPort final : public Port {
 public:
  explicit SimPort(SimPlatform& platform) : platform_(platform) {}
  ~SimPort() override;
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  OpenResult Open(const PortSettings& settings) override;
  void Close() override;
  bool IsOpen() const override { return state_ != State::Closed; }

  bool Write(const std::string& bytes, std::string& error) override;
  std::string ReadAll() override;
  long long BytesToWrite() const override;

  // Kept as a 16-bit value; an in-memory line has no output buffer to size.
  void SetOutSize(int bytes) override { outSize_ = bytes & 0xFFFF; }
  int OutSize() const override { return outSize_; }

 private:
  friend class SimLine;
  enum class State { Closed, Connecting, Open };

  OpenResult OpenSerial(const PortSettings& settings);
  OpenResult OpenTcp(const PortSettings& settings);
  void PostConnectResult(bool connect, int delayMs);
  // Closes without dropping received bytes: after a lost link the last bytes
  // can still be read.
  void Shut();

  // Called by the line when what its far end did falls due.
  void Receive(const std::string& bytes);
  void PeerClosed();
  void Fail(int code);

  SimPlatform& platform_;
  SimLine* line_ = nullptr;
  State state_ = State::Closed;
  std::optional<SimPlatform::EventKey> pending_;
  std::string input_;
  int outSize_ = kDefaultOutSize;
};

}  // namespace kalvoro
