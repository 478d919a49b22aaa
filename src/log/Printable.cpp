/*
 * Turns raw bytes into readable text, one byte at a time and without regard to any encoding.
 */
#include "log/Printable.h"

namespace kalvoro {

std::string MakePrintable(std::string_view text, bool hashForm) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      out += c;
    } else if (hashForm) {
      out += '#';
      out += std::to_string(byte);
    } else {
      out += '.';
    }
  }
  return out;
}

std::string DecimalDump(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 4);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Digits by division: 65 gives 0, 6 and 5.
    out += static_cast<char>('0' + byte / 100);
    out += static_cast<char>('0' + byte / 10 % 10);
    out += static_cast<char>('0' + byte % 10);
    out += ' ';
  }
  return out;
}

}  // namespace kalvoro
