// Simulated VDN devices: the exact lines they write, and what the engine's line mode reads in
// them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"
#include "sim/SimVdnLines.h"

namespace kalvoro {
namespace {

TEST(SimVdnLines, WritesEachFormatExactly) {
  const struct {
    VdnFormat format;
    std::vector<uint32_t> addresses;
    int k;
    std::string text;
  } cases[] = {
      {VdnFormat::EightChannel,
       {1, 2, 8},
       0,
       "*T0=+001.00C T1=-002.00C T2=----C T3=----C T4=----C T5=----C T6=----C "
       "T7=-008.00C\r\n"},
      {VdnFormat::EightChannel,
       {3},
       142,
       "*T0=----C T1=----C T2=+003.42C T3=----C T4=----C "
       "T5=----C T6=----C T7=----C\r\n"},
      {VdnFormat::Addressed, {5, 12}, 0, "*05=1=5.00\r\n*12=1=-12.00\r\n"},
      {VdnFormat::Addressed, {5, 10, 99}, 17, "*05=9=5.17\r\n*99=9=99.17\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VdnLines(c.format, c.addresses, c.k), c.text) << c.text;
  }
}

TEST(SimVdnLines, CarriesOnlyAddressesTheFormatCanName) {
  for (uint32_t a : {1U, 8U}) EXPECT_TRUE(VdnCarries(VdnFormat::EightChannel, a)) << a;
  for (uint32_t a : {0U, 9U}) EXPECT_FALSE(VdnCarries(VdnFormat::EightChannel, a)) << a;
  for (uint32_t a : {1U, 9U, 11U, 99U}) EXPECT_TRUE(VdnCarries(VdnFormat::Addressed, a)) << a;
  // "0=" would make the line an eight-channel one.
  for (uint32_t a : {0U, 10U, 50U, 100U}) EXPECT_FALSE(VdnCarries(VdnFormat::Addressed, a)) << a;
}

// The lines as the engine's line mode reads them: the readings come from the devices'
// addresses, in hundredths, signs dropped in the addressed format.
TEST(SimVdnLines, LineModeReadsTheDevicesReadings) {
  using Reading = std::pair<int, std::vector<int16_t>>;
  const struct {
    VdnFormat format;
    std::vector<uint32_t> addresses;
    std::vector<Reading> readings;
  } cases[] = {
      {VdnFormat::EightChannel, {1, 2, 8}, {{1, {107}}, {2, {-207}}, {8, {-807}}}},
      {VdnFormat::Addressed, {5, 12}, {{5, {8, 507}}, {12, {8, 1207}}}},
  };
  for (const auto& c : cases) {
    SimPlatform sim;
    SimLine& line = sim.AddSerialLine("/dev/ttyS0");
    TKRTComms hub(sim);
    hub.SetPort(1);
    hub.SetVDN_to_KRT(true);
    hub.SetFindClientsByKRTWAddr(true);
    hub.SetActive(true);
    std::vector<std::unique_ptr<TKRTComms>> clients;
    std::vector<Reading> got;
    for (int address = 1; address <= 12; ++address) {
      clients.push_back(std::make_unique<TKRTComms>(sim));
      clients.back()->SetParentComms(&hub);
      clients.back()->SetKRTAddress(address);
      clients.back()->OnReadEx = [&got](TKRTComms* client, const std::string& s, uint16_t) {
        std::vector<int16_t> values;
        for (size_t i = 5; i + 1 < s.size(); i += 2) {
          values.push_back(static_cast<int16_t>(static_cast<uint8_t>(s[i]) |
                                                static_cast<uint8_t>(s[i + 1]) << 8));
        }
        got.emplace_back(client->KRTAddress(), values);
      };
      clients.back()->SetActive(true);
    }
    line.Send(VdnLines(c.format, c.addresses, 7), 0);
    sim.Advance(10);
    EXPECT_EQ(got, c.readings) << VdnLines(c.format, c.addresses, 7);
  }
}

}  // namespace
}  // namespace kalvoro
