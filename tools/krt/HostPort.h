#pragma once

// "[HOST:]PORT" text, as the tool's --listen and --dial options take it. Plain C++ with no Qt, so
// that its tests and its fuzz target need nothing else.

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

}  // namespace kalvoro::krt
