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

void PrintTo(const Ipv4Range& range, std::ostream* os) {
  *os << Ipv4Text(range.first) << "-" << Ipv4Text(range.last);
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

// devsim's --source: where its connections come from.
TEST(HostPort, ReadsAnAddressRangeOrRefusesTheText) {
  struct Case {
    const char* text;
    std::optional<Ipv4Range> expected;
  };
  constexpr uint32_t k127_0_0_2 = 0x7F000002;
  const Case cases[] = {
      {"127.0.0.2-127.0.0.50", Ipv4Range{k127_0_0_2, 0x7F000032}},
      {"127.0.0.2", Ipv4Range{k127_0_0_2, k127_0_0_2}},
      {"127.0.0.2-127.0.0.2", Ipv4Range{k127_0_0_2, k127_0_0_2}},
      {"0.0.0.0-255.255.255.255", Ipv4Range{0, 0xFFFFFFFF}},
      {"10.0.0.255-10.0.1.0", Ipv4Range{0x0A0000FF, 0x0A000100}},
      {"127.0.0.50-127.0.0.2", std::nullopt},  // backwards
      {"127.0.0.256", std::nullopt},
      {"127.0.0", std::nullopt},
      {"127.0.0.1.5", std::nullopt},
      {"127.0.0.", std::nullopt},
      {".127.0.0.1", std::nullopt},
      {"127.0.0.1-", std::nullopt},
      {"-127.0.0.1", std::nullopt},
      {"127.0.0.1-127.0.0.2-127.0.0.3", std::nullopt},
      {"localhost", std::nullopt},
      {"::1", std::nullopt},
      {"127.0.0.+1", std::nullopt},
      {"127.0.0.1000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIpv4Range(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(Ipv4Text(0x7F000032), "127.0.0.50");
}

}  // namespace
}  // namespace kalvoro::krt
