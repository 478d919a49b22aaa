#pragma once

// "[HOST:]PORT" text, as the tool's --listen and --dial options take it. Plain C++ with no Qt, so
// that its tests and its fuzz target need nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvoro::krt {

struct HostPort {
  std::string host;  // empty when only a port is given
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

// "[HOST:]PORT" with PORT in minPort..65535 written in decimal digits only. HOST is everything
// before the last colon; a bracketed host may hold colons ("[::1]:0"), and loses its brackets.
// nullopt for anything else, a colon with nothing before it included.
std::optional<HostPort> ParseHostPort(std::string_view text, int minPort);

// Consecutive IPv4 addresses, as numbers in host order: first..last.
struct Ipv4Range {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const Ipv4Range&) const = default;
};

// "A" or "A-B": dotted IPv4 addresses (four decimal parts 0..255) with A no later than B.
// nullopt for anything else.
std::optional<Ipv4Range> ParseIpv4Range(std::string_view text);

// Dotted form of an address in host order.
std::string Ipv4Text(uint32_t address);

}  // namespace kalvoro::krt
