#pragma once

#include <string>

#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

// What `krt decode` prints for a receive buffer: the buffer cut into frames by a codec in the
// given mode, one compact JSON line per piece ({"frame","error"} and, when error is 0, "to",
// "from", "short_from", "seq", "info", "asyer", "ext", "data"), then {"rest"} for bytes left
// after the last piece; a piece that does not decode has "error_text" after "error". Every line
// ends in a line feed.
std::string DecodeReport(TKRTMode mode, std::string_view buffer);

}  // namespace kalvoro::krt
