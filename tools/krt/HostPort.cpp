#include "HostPort.h"

namespace kalvoro::krt {

namespace {

constexpr int kMaxPort = 65535;

// Decimal digits only (leading zeros too) up to kMaxPort; nullopt otherwise.
std::optional<int> PortNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxPort) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text, int minPort) {
  const size_t colon = text.rfind(':');
  const bool hasHost = colon != std::string_view::npos;
  std::string_view host = hasHost ? text.substr(0, colon) : std::string_view();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::optional<int> port = PortNumber(hasHost ? text.substr(colon + 1) : text);
  if (!port || *port < minPort || (hasHost && host.empty())) return std::nullopt;
  return HostPort{std::string(host), *port};
}

}  // namespace kalvoro::krt
