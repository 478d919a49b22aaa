#pragma once

// The clock commands of a KRT device, in one place: "CRTGC" reads the clock (answered with
// "ARTGC" and six clock bytes), "CRTSC" with six clock bytes sets it. A set for the broadcast
// address reaches every device on the line and awaits no acknowledgement.

#include <cstdint>
#include <string>

#include "link/KRTComms.h"
#include "protocol/DateTime.h"

namespace kalvoro {

inline constexpr char kReadClockCommand[] = "CRTGC";
inline constexpr char kClockAnswerPrefix[] = "ARTGC";
inline constexpr char kSetClockCommand[] = "CRTSC";
inline constexpr int kClockBroadcastAddress = 255;

// The device's clock in an answer to the read command (prefix included); 0 when the answer holds
// no valid clock value.
TDateTime ClockOfAnswer(const std::string& answer);

// Reads the clock of the device at address (0: the engine's own address). onAnswer gets the
// answer, prefix included; onError the link error.
void ReadClock(TKRTComms& engine, int32_t address, TOnIncoming_tagged onAnswer,
               TOnIncoming_tagged onError, int32_t tag);

// Sets the device's clock to time (to the whole second). When the address (0: the engine's own)
// is the broadcast address, the command is sent without awaiting an acknowledgement and onAnswer
// alone gets the outcome, success or failure. answerWaitMs: the wait for the acknowledgement
// after the first transmission; 0: the engine's Timeout_1.
void SetClock(TKRTComms& engine, int32_t address, TDateTime time, TOnIncoming_tagged onAnswer,
              TOnIncoming_tagged onError, int32_t tag, int32_t answerWaitMs = 0);

}  // namespace kalvoro
