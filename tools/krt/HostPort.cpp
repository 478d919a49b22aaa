/*
 * Parses and prints the address forms used on the command line: IPv4 ranges and a port with an
 * optional host. The parsers return nullopt for anything malformed and leave the error message to
 * the caller; no names are looked up.
 */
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
    // Checked after each digit, so value never exceeds 655359 and long input cannot overflow the
    // int.
    if (value > kMaxPort) return std::nullopt;
  }
  return value;
}

// Four decimal parts 0..255 joined by dots, digits only.
std::optional<uint32_t> Ipv4Number(std::string_view text) {
  constexpr int kParts = 4;
  constexpr unsigned kMaxPart = 255;
  constexpr size_t kMaxDigits = 3;
  uint32_t address = 0;
  for (int part = 0; part < kParts; ++part) {
    // The last part takes all that is left, so a fifth part fails: in "1.2.3.4.5" it is "4.5", and
    // the dot is no digit.
    const size_t dot = part + 1 < kParts ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0 || dot > kMaxDigits) return std::nullopt;
    unsigned value = 0;
    for (const char c : text.substr(0, dot)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > kMaxPart) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(part + 1 < kParts ? dot + 1 : dot);
  }
  return address;
}

}  // namespace

std::optional<Ipv4Range> ParseIpv4Range(std::string_view text) {
  const size_t dash = text.find('-');
  // Without a dash substr takes the whole text, and a single address becomes a range of one. Both
  // ends are inclusive.
  const std::optional<uint32_t> first = Ipv4Number(text.substr(0, dash));
  const std::optional<uint32_t> last =
      dash == std::string_view::npos ? first : Ipv4Number(text.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return Ipv4Range{*first, *last};
}

std::string Ipv4Text(uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

std::optional<HostPort> ParseHostPort(std::string_view text, int minPort) {
  // The last colon splits, so "[::1]:5000" gives host "::1" and port 5000. Without a colon the
  // whole text is the port and the host stays empty.
  const size_t colon = text.rfind(':');
  const bool hasHost = colon != std::string_view::npos;
  std::string_view host = hasHost ? text.substr(0, colon) : std::string_view();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::optional<int> port = PortNumber(hasHost ? text.substr(colon + 1) : text);
  // An empty host is fine only without a colon: "5000" passes, ":5000" and "[]:5000" do not.
  if (!port || *port < minPort || (hasHost && host.empty())) return std::nullopt;
  return HostPort{std::string(host), *port};
}

}  // namespace kalvoro::krt
