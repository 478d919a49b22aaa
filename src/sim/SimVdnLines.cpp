/*
 * Builds the text that simulated VDN devices write, from a format, a list of addresses and a step
 * number k. VdnLines puts either all devices on one fixed eight-channel line or each on a line of
 * its own, with values from VdnReading. Nothing is stored, so the same arguments give the same
 * text.
 */
#include "sim/SimVdnLines.h"

#include <algorithm>
#include <cstdio>

namespace kalvoro {

namespace {

constexpr int kChannels = 8;
constexpr uint32_t kHighestTwoDigitAddress = 99;
constexpr int kReadingSteps = 100;
constexpr int kCountSteps = 9;

std::string Printf(const char* format, auto... args) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the untruncated length, or a negative number on failure; the clamp turns
  // these into at most 63 characters or an empty string.
  return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, int{sizeof buffer} - 1)));
}

}  // namespace

bool VdnCarries(VdnFormat format, uint32_t address) {
  if (format == VdnFormat::EightChannel) return address >= 1 && address <= kChannels;
  return address >= 1 && address <= kHighestTwoDigitAddress && address % 10 != 0;
}

double VdnReading(uint32_t address, int k) {
  // The fraction starts over after 100 steps: k = 103 gives 3.03 for address 3.
  const double magnitude = address + static_cast<double>(k % kReadingSteps) / kReadingSteps;
  return address % 2 == 0 ? -magnitude : magnitude;
}

std::string VdnLines(VdnFormat format, const std::vector<uint32_t>& addresses, int k) {
  auto has = [&](uint32_t a) {
    return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
  };
  if (format == VdnFormat::EightChannel) {
    std::string line = "*";
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto address = static_cast<uint32_t>(channel + 1);
      line += Printf("T%d=", channel) +
              (has(address) ? Printf("%+07.2f", VdnReading(address, k)) : std::string("----")) +
              (channel + 1 < kChannels ? "C " : "C");
    }
    return line + "\r\n";
  }
  std::string lines;
  for (uint32_t address : addresses) {
    if (!VdnCarries(format, address)) continue;
    lines += Printf("*%02u=%d=%.2f\r\n", address, k % kCountSteps + 1, VdnReading(address, k));
  }
  return lines;
}

}  // namespace kalvoro
