/*
 * Plays the far end of a link: its actions are closures on the platform's queue, and each reads
 * holder_ when it runs, so it must allow for a port that has let go. Bytes from the port go the
 * other way, collecting in written_ until taken.
 */
#include "platform/sim/SimLine.h"

#include <utility>

#include "platform/PortCodes.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimPort.h"

namespace kalvoro {

SimLine::SimLine(SimPlatform& platform, bool tcp)
    : platform_(platform), tcp_(tcp), written_(platform, OnWritten) {}

bool SimLine::IsConnected() const {
  return holder_ != nullptr && holder_->state_ == SimPort::State::Open;
}

std::string SimLine::TakeWritten() {
  return written_.Take();
}

void SimLine::Send(const std::string& bytes, int delayMs) {
  // The entry owns a copy of the bytes but only a bare pointer to the line, which must therefore
  // outlive it.
  platform_.Post(
      [this, bytes] {
        if (holder_ != nullptr) {
          holder_->Receive(bytes);
        }
      },
      delayMs);
}

void SimLine::Drop(int delayMs) {
  platform_.Post(
      [this] {
        if (holder_ == nullptr) {
          return;
        }
        if (tcp_) {
          holder_->PeerClosed();
        } else {
          holder_->Fail(kErrSerialReadFailed);
        }
      },
      delayMs);
}

void SimLine::RaiseError(int code, int delayMs) {
  platform_.Post(
      [this, code] {
        if (holder_ != nullptr) {
          holder_->Fail(code);
        }
      },
      delayMs);
}

void SimLine::FailOpens(OpenFailure failure, const std::string& message) {
  openFailure_ = OpenResult{failure, message};
}

void SimLine::NoteOpen(const PortSettings& settings) {
  settings_ = settings;
  ++openAttempts_;
}

void SimLine::Written(const std::string& bytes) {
  written_.Add(bytes);
}

}  // namespace kalvoro
