// The "[HOST:]PORT" text of the tool's --listen and --dial options.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "HostPort.h"

namespace kalvoro::krt {

void PrintTo(const HostPort& hostPort, std::ostream* os) {
  *os << "host '" << hostPort.host << "' port " << hostPort.port;
}

namespace {

TEST(HostPort, ReadsHostAndPortOrRefusesTheText) {
  struct Case {
    const char* text;
    int minPort;
    std::optional<HostPort> expected;
  };
  const Case cases[] = {
      {"1001", 1, HostPort{"", 1001}},
      {"0", 0, HostPort{"", 0}},
      {"127.0.0.1:0", 0, HostPort{"127.0.0.1", 0}},
      {"127.0.0.1:0", 1, std::nullopt},
      {"0", 1, std::nullopt},
      {"localhost:65535", 1, HostPort{"localhost", 65535}},
      {"localhost:65536", 1, std::nullopt},
      {"h:0001001", 1, HostPort{"h", 1001}},
      {"h:99999999999999999999999", 1, std::nullopt},
      // the last colon ends the host; brackets let an address hold colons and are dropped
      {"[::1]:5000", 1, HostPort{"::1", 5000}},
      {"::1:5000", 1, HostPort{"::1", 5000}},
      {"a:b:7", 1, HostPort{"a:b", 7}},
      {"[a]b:7", 1, HostPort{"[a]b", 7}},
      {"[[a]]:7", 1, HostPort{"[a]", 7}},
      {"[:7", 1, HostPort{"[", 7}},
      // a colon needs a host before it and a port after it
      {":80", 1, std::nullopt},
      {"[]:80", 1, std::nullopt},
      {"host:", 1, std::nullopt},
      {"", 0, std::nullopt},
      // digits only: no sign, blank, hex or other digit
      {"h:+1", 1, std::nullopt},
      {"h:-1", 0, std::nullopt},
      {"h: 1", 1, std::nullopt},
      {"h:1 ", 1, std::nullopt},
      {"h:0x10", 0, std::nullopt},
      {"h:\xd9\xa1", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.minPort));
    EXPECT_EQ(ParseHostPort(c.text, c.minPort), c.expected);
  }
}

}  // namespace
}  // namespace kalvoro::krt
