#pragma once

#include <cstdint>
#include <string>

namespace kalvoro {

// How a command ended: the ErrorCode its callback gets.
enum LinkError : uint16_t {
  leOK = 0,
  leBadAddress = 1,     // the frame cannot carry the address
  leNotActive = 2,      // the engine, or a client engine's hub, is switched off
  leNoConnection = 3,   // the link is not up
  leWriteFailed = 4,    // the queue is full, or every write attempt failed
  leNoAnswer = 5,       // no answer within the allowed transmissions
  leDropped = 6,        // still queued when the engine was switched off or its client detached
  leWrongAnswer = 7,    // the answer does not begin with the expected prefix
  leNotPaused = 8,      // first in queue refused while a transaction runs
  leDoesNotFit = 9,     // the command does not fit in a frame
  lePortInUse = 10,     // the serial port is held by another open
  lePortNotFound = 11,  // the serial port does not exist
  leInternal = 99,
};

// Why the link is not up (ConnFailReason()).
enum ConnFailReason : int {
  cfrNoConnection = 0,  // failed, or not tried yet
  cfrPortInUse = 1,
  cfrPortNotFound = 2,
  cfrNone = 3,  // no failure: up, or switched off
};

// Hungarian sentence for a link error code, as the application shows it (UTF-8).
std::string LinkErrorText(int16_t code);
// Short name of a frame decode result, as the packet log shows it.
std::string DecodeErrorName(uint8_t value);

}  // namespace kalvoro
