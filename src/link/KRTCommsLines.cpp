// Line mode: text lines of VDN devices become "AITGD" messages, as if a KRT device had sent
// its readings. Numbers are read without regard to the locale.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "link/KRTComms.h"

namespace kalvoro {

namespace {

// A decimal number with an optional sign; anything else reads as 0.
double ToNumber(std::string text, char decimalPoint) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : text) {
    if (c == decimalPoint) c = '.';
  }
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  double x = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x)) return 0;
  return x;
}

// Whole and fractional parts scaled separately, halves to even, wrapped to 16 bits.
std::string Scaled16(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double whole = std::trunc(x);
  const double v = std::nearbyint(whole * scale + (x - whole) * scale);
  const int64_t wide = std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0;
  const auto u = static_cast<uint16_t>(static_cast<uint64_t>(wide));
  return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

// Replaces until none is left: "-000" becomes "-0".
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
}

}  // namespace

void TKRTComms::ReceiveLines(std::string& buffer) {
  const std::shared_ptr<bool> alive = FAlive;  // a call-out may destroy the engine
  for (size_t lf; *alive && (lf = buffer.find('\n')) != std::string::npos;) {
    std::string line = buffer.substr(0, lf + 1);
    buffer.erase(0, lf + 1);
    if (const size_t star = line.rfind('*'); star != std::string::npos) line.erase(0, star);
    if (line.size() < 3) continue;

    if (line.find("0=") != std::string::npos) {  // eight channels, one reading per message
      for (int n = 0; n <= 7 && *alive; ++n) {
        const std::string key = "T" + std::to_string(n) + "=";
        const size_t at = line.find(key);
        std::string field;
        if (at != std::string::npos) {
          const size_t start = at + key.size();
          const size_t end = line.find('C', start);
          field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (field.empty() || field.find("--") != std::string::npos) continue;
        ReplaceAll(field, "-00", "-0");
        ReplaceAll(field, "+00", "+0");
        DeliverIncoming(n + 1, "AITGD" + Scaled16(ToNumber(field, '.'), 2), nem_kerek_nyugtat, -1);
      }
    } else if (line.find('=') != std::string::npos) {  // addressed: all values in one message
      for (char& c : line) {
        if (c == '.') c = ',';
      }
      std::string number;
      int decimals = 0;
      bool inFraction = false;
      std::string message = "AITGD";
      const size_t p = line.find('=');
      const size_t q = line.find("\r\n");
      if (q != std::string::npos && q >= p) {
        for (size_t i = p; i <= q; ++i) {
          const char c = line[i];
          const bool digit = c >= '0' && c <= '9';
          if ((c == '=' || i == q) && !number.empty()) {
            message += Scaled16(ToNumber(number, ','), decimals);
            number.clear();
            decimals = 0;
            inFraction = false;
            continue;
          }
          if (c == ',' || digit) number += c;  // signs and other characters are dropped
          if (inFraction) {
            if (digit) {
              ++decimals;
            } else {
              inFraction = false;
            }
          } else if (c == ',') {
            inFraction = true;
            decimals = 0;
          }
        }
      }
      int address = 0;
      const std::string digits = line.substr(1, 2);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), address);
      if (ec != std::errc() || end != digits.data() + digits.size()) address = 0;
      DeliverIncoming(address, message, nem_kerek_nyugtat, -1);
    }
  }
}

}  // namespace kalvoro
