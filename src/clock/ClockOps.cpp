/*
 * Builds the clock commands and hands them to the engine, which later reports through the
 * callbacks given. A set picks between an acknowledged command and a broadcast.
 */
#include "clock/ClockOps.h"

#include <utility>

#include "protocol/DeviceTime.h"

namespace kalvoro {

namespace {

constexpr size_t kPrefixLength = sizeof kClockAnswerPrefix - 1;

}  // namespace

TDateTime ClockOfAnswer(const std::string& answer) {
  // "ARTGC" takes 5 characters, so the clock bytes begin at the 6th, the position passed here.
  return DecodeDeviceTime(answer, kPrefixLength + 1);
}

void ReadClock(TKRTComms& engine, int32_t address, TOnIncoming_tagged onAnswer,
               TOnIncoming_tagged onError, int32_t tag) {
  engine.SendCommand(kReadClockCommand, address, kClockAnswerPrefix, std::move(onAnswer),
                     std::move(onError), tag, 0, false);
}

void SetClock(TKRTComms& engine, int32_t address, TDateTime time, TOnIncoming_tagged onAnswer,
              TOnIncoming_tagged onError, int32_t tag, int32_t answerWaitMs) {
  const std::string command = kSetClockCommand + EncodeDeviceTime(time);
  // Resolved only for the broadcast test: address 0 on an engine set to 255 is a broadcast too.
  // The engine still gets the address as given.
  const int32_t resolved = address > 0 ? address : engine.KRTAddress();
  if (resolved == kClockBroadcastAddress) {
    engine.SendAndForget(command, address, std::move(onAnswer), tag);
  } else {
    // A negative timeout is a plain first wait; a positive one would ask for more.
    engine.SendCommand(command, address, "", std::move(onAnswer), std::move(onError), tag,
                       -answerWaitMs, false);
  }
}

}  // namespace kalvoro
