/*
 * Converts byte strings to hex text and back in one pass each way, carrying nothing between
 * characters except, when reading, the first digit of an unfinished pair.
 */
#include "protocol/Hex.h"

namespace kalvoro {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The unsigned type keeps b >> 4 within 0..15; a signed char holding 0xFD would give a negative
  // index.
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<std::string> FromHex(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;  // first digit of a pair still waiting for its second
  for (char c : text) {
    if (IsSpace(c)) {
      continue;
    }
    const int value = DigitValue(c);
    if (value < 0) {
      return std::nullopt;
    }
    if (high < 0) {
      high = value;
    } else {
      // Whitespace may also split a pair: "4 f" gives 4 << 4 | 15 = 0x4F.
      bytes += static_cast<char>(high << 4 | value);
      high = -1;
    }
  }
  if (high >= 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace kalvoro
