#pragma once

#include <cstddef>
#include <string>

#include "protocol/DateTime.h"

namespace kalvoro {

// The device clock value travels as six bytes, most significant first, of
//   year << 33 | month << 29 | day << 24 | hour << 19 | minute << 13 | second << 7:
// local wall-clock time to the whole second, with no time zone.
inline constexpr size_t kDeviceTimeLength = 6;

// Milliseconds are dropped, not rounded.
std::string EncodeDeviceTime(TDateTime time);

// Reads the six bytes that start at the 1-based position from. Fewer than six bytes there, or
// fields that form no valid date-time, give 0.
TDateTime DecodeDeviceTime(const std::string& text, int from);

}  // namespace kalvoro
