#pragma once

#include <cstdint>
#include <string>

namespace kalvoro {

// Hungarian sentence for a link error code, as the application shows it (UTF-8).
std::string LinkErrorText(int16_t code);
// Short name of a frame decode result, as the packet log shows it.
std::string DecodeErrorName(uint8_t value);

}  // namespace kalvoro
