#pragma once

#include <string>
#include <string_view>

namespace kalvoro {

// Bytes from 0x20 up stay as they are; each byte below 0x20 becomes "#" and its
// decimal value (CR is "#13") with hashForm, or "." without it.
std::string MakePrintable(std::string_view text, bool hashForm);

// Each byte as three decimal digits and a blank: "AB" gives "065 066 ".
std::string DecimalDump(std::string_view text);

}  // namespace kalvoro
