/*
 * Connects a port to the in-memory line registered for its path or endpoint and passes bytes
 * between the two. A serial open finishes at once, while a TCP open posts its outcome on the
 * platform's queue and stays Connecting until that entry runs. Close, a hang-up by the far end and
 * an error all go through Shut, which detaches the line again. State is settled before a handler
 * is called, so the handler sees the port as it now stands.
 */
#include "platform/sim/SimPort.h"

#include <utility>

#include "platform/PortCodes.h"
#include "platform/sim/SimLine.h"

namespace kalvoro {

namespace {
constexpr char kNoSuchDevice[] = "No such file or directory";
constexpr char kAlreadyOpen[] = "port already open";
}  // namespace

SimPort::~SimPort() {
  Close();
}

OpenResult SimPort::Open(const PortSettings& settings) {
  Close();
  return settings.host.empty() ? OpenSerial(settings) : OpenTcp(settings);
}

OpenResult SimPort::OpenSerial(const PortSettings& settings) {
  SimLine* line = platform_.FindSerialLine(settings.serialPath);
  if (line == nullptr) {
    return {OpenFailure::NotFound, kNoSuchDevice};
  }
  // Comes before the failure checks, so the line also hears of attempts that then fail.
  line->NoteOpen(settings);
  if (line->openFailure_) {
    return *line->openFailure_;
  }
  if (line->IsOpen()) {
    return {OpenFailure::InUse, kAlreadyOpen};
  }
  line->Attach(*this);
  line_ = line;
  state_ = State::Open;
  return {};
}

OpenResult SimPort::OpenTcp(const PortSettings& settings) {
  if (!IsValidTcpPort(settings.tcpPort)) {
    return {OpenFailure::Other, BadTcpPortMessage(settings.tcpPort)};
  }
  SimLine* line = platform_.FindTcpEndpoint(settings.host, settings.tcpPort);
  if (line != nullptr) {
    line->NoteOpen(settings);
  }
  if (line != nullptr && line->openFailure_) {
    return *line->openFailure_;
  }
  state_ = State::Connecting;
  if (line == nullptr || line->refuse_ || line->IsOpen()) {
    // An unregistered endpoint fails with no delay but still through the queue, so Open returns
    // success first and OnError follows.
    PostConnectResult(false, line != nullptr ? line->connectDelay_ : 0);
    return {};
  }
  // The line is attached while the port is still Connecting; Receive drops bytes that arrive
  // before the state is Open.
  line->Attach(*this);
  line_ = line;
  PostConnectResult(true, line->connectDelay_);
  return {};
}

void SimPort::PostConnectResult(bool connect, int delayMs) {
  pending_ = platform_.Post(
      [this, connect] {
        // This entry is already running, so its key is forgotten before Fail or a handler can
        // reach Shut and cancel it.
        pending_.reset();
        if (!connect) {
          Fail(kErrConnectionRefused);
          return;
        }
        state_ = State::Open;
        if (OnConnect) {
          OnConnect();
        }
      },
      delayMs);
}

void SimPort::Close() {
  Shut();
  input_.clear();
}

void SimPort::Shut() {
  // The posted entry holds a pointer to this port, so it must not stay queued once the port is
  // closed or destroyed.
  if (pending_) {
    platform_.Cancel(*pending_);
  }
  pending_.reset();
  if (line_ != nullptr) {
    line_->Detach();
  }
  line_ = nullptr;
  state_ = State::Closed;
}

bool SimPort::Write(const std::string& bytes, std::string& error) {
  if (state_ != State::Open) {
    error = kPortNotOpenMessage;
    return false;
  }
  ++line_->writeAttempts_;
  if (line_->writeFailure_) {
    error = *line_->writeFailure_;
    return false;
  }
  // Filling the buffer exactly is allowed: with an OutSize of 100 and 90 bytes waiting, 10 more
  // pass and 11 are refused whole.
  if (line_->bytesToWrite_ + static_cast<long long>(bytes.size()) > outSize_) {
    error = kOutputBufferFullMessage;
    return false;
  }
  line_->Written(bytes);
  return true;
}

std::string SimPort::ReadAll() {
  return std::exchange(input_, {});
}

long long SimPort::BytesToWrite() const {
  return line_ != nullptr ? line_->bytesToWrite_ : 0;
}

void SimPort::Receive(const std::string& bytes) {
  if (state_ != State::Open) {
    return;
  }
  input_ += bytes;
  if (OnDataAvailable) {
    OnDataAvailable();
  }
}

void SimPort::PeerClosed() {
  Shut();
  if (OnDisconnect) {
    OnDisconnect();
  }
}

void SimPort::Fail(int code) {
  Shut();
  if (OnError) {
    OnError(code);
  }
}

}  // namespace kalvoro
