// Line mode: VDN text lines on a serial line become "AITGD" messages from device addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

// "AITGD" followed by each value as 16 bits, low byte first.
std::string Readings(std::initializer_list<int> values) {
  std::string s = "AITGD";
  for (int v : values) {
    const auto u = static_cast<uint16_t>(v);
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

using Message = std::pair<int, std::string>;  // sender address, text

// A hub reading VDN lines from a serial line, with a client engine for each
// address a line can name, recording what each is handed.
class LineModeTest : public testing::Test {
 protected:
  static constexpr int kAddresses = 10;

  LineModeTest() : hub_(sim_) {
    hub_.SetPort(1);
    hub_.SetVDN_to_KRT(true);
    // Line mode delivers by full address: readings carry no short one.
    hub_.SetFindClientsByKRTWAddr(true);
    hub_.SetActive(true);
    for (int address = 1; address <= kAddresses; ++address) {
      clients_.push_back(std::make_unique<TKRTComms>(sim_));
      TKRTComms& c = *clients_.back();
      c.SetParentComms(&hub_);
      c.SetKRTAddress(address);
      c.OnReadEx = [this, address](TKRTComms*, const std::string& s, uint16_t) {
        got_.emplace_back(address, s);
      };
      c.SetActive(true);
    }
  }

  SimPlatform sim_;
  SimLine& line_ = sim_.AddSerialLine("/dev/ttyS0");
  TKRTComms hub_;
  std::vector<std::unique_ptr<TKRTComms>> clients_;
  std::vector<Message> got_;
};

TEST_F(LineModeTest, LinesBecomeReadingsFromTheirAddresses) {
  struct Case {
    const char* name;
    std::vector<std::string> arrivals;
    std::vector<Message> messages;
    std::string left;  // still in the receive buffer
  };
  const Case cases[] = {
      {"eight channels: a missing reading is skipped, absent channels send nothing",
       {"*T0=+021.50C T1=----C T2=-003.25C\r\n"},
       {{1, Readings({2150})}, {3, Readings({-325})}},
       ""},
      {"eight channels: channel n is address n + 1",
       {"*T0=1.00C T7=2.50C\r\n"},
       {{1, Readings({100})}, {8, Readings({250})}},
       ""},
      {"eight channels: leading zeros after a sign",
       {"*T0=-000.50C\r\n"},
       {{1, Readings({-50})}},
       ""},
      {"eight channels: halves round to even",
       {"*T0=0.125C T1=0.375C\r\n"},
       {{1, Readings({12})}, {2, Readings({38})}},
       ""},
      {"eight channels: beyond 16 bits wraps", {"*T0=400.00C\r\n"}, {{1, Readings({40000})}}, ""},
      {"eight channels: a field that is no number reads 0",
       {"*T0=abcC\r\n"},
       {{1, Readings({0})}},
       ""},
      {"any 0= is the eight-channel format", {"*10=3\r\n"}, {}, ""},
      {"addressed: one value", {"*05=12.5\r\n"}, {{5, Readings({125})}}, ""},
      {"addressed: the sign is dropped", {"*05=-7.5\r\n"}, {{5, Readings({75})}}, ""},
      {"addressed: several values in one message",
       {"*07=1.25=3.5=20\r\n"},
       {{7, Readings({125, 35, 20})}},
       ""},
      {"addressed: beyond 16 bits wraps", {"*05=70000\r\n"}, {{5, Readings({70000})}}, ""},
      {"addressed: without CR LF no value is read", {"*05=12.5\n"}, {{5, Readings({})}}, ""},
      {"text before the last * is dropped", {"noise*x*06=4\r\n"}, {{6, Readings({4})}}, ""},
      {"a line of only * is skipped", {"*\r\n"}, {}, ""},
      {"a line with no = is ignored", {"*hello\r\n"}, {}, ""},
      {"two lines in one arrival",
       {"*05=1\r\n*06=2\r\n"},
       {{5, Readings({1})}, {6, Readings({2})}},
       ""},
      {"text without a line feed waits", {"*05=12.5"}, {}, "*05=12.5"},
      {"a line completed by a later arrival", {"*05=1", "2.5\r\n*0"}, {{5, Readings({125})}}, "*0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got_.clear();
    for (const std::string& bytes : c.arrivals) {
      line_.Send(bytes);
      sim_.Advance(5);
    }
    EXPECT_EQ(got_, c.messages);
    EXPECT_EQ(hub_.RxBuffer(), c.left);
    line_.Send("\n");  // ends whatever was left, so the next case starts clean
    sim_.Advance(5);
  }
}

}  // namespace
}  // namespace kalvoro
