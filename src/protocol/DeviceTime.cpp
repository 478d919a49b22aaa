/*
 * Packs a date-time into one integer of bit fields, stored with the highest byte first, and
 * unpacks it again. Both directions use the same shifts. Milliseconds are not carried: the bits
 * below the seconds are written as zero and ignored on reading.
 */
#include "protocol/DeviceTime.h"

#include <cstdint>

namespace kalvoro {

namespace {

// Each shift is the next lower one plus that field's width, as in 13 = 7 + 6 for the seconds; the
// widths passed to Field must agree.
constexpr int kYearShift = 33;
constexpr int kMonthShift = 29;
constexpr int kDayShift = 24;
constexpr int kHourShift = 19;
constexpr int kMinuteShift = 13;
constexpr int kSecondShift = 7;

int Field(uint64_t value, int shift, int bits) {
  return static_cast<int>((value >> shift) & ((uint64_t{1} << bits) - 1));
}

}  // namespace

std::string EncodeDeviceTime(TDateTime time) {
  const DateTimeFields f = DecodeDateTime(time);
  const uint64_t value = static_cast<uint64_t>(f.year & 0x7FFF) << kYearShift |
                         static_cast<uint64_t>(f.month) << kMonthShift |
                         static_cast<uint64_t>(f.day) << kDayShift |
                         static_cast<uint64_t>(f.hour) << kHourShift |
                         static_cast<uint64_t>(f.minute) << kMinuteShift |
                         static_cast<uint64_t>(f.second) << kSecondShift;
  std::string bytes(kDeviceTimeLength, '\0');
  for (size_t i = 0; i < kDeviceTimeLength; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * (kDeviceTimeLength - 1 - i)) & 0xFF);
  }
  return bytes;
}

TDateTime DecodeDeviceTime(const std::string& text, int from) {
  // Positions count from 1, so from = 3 needs two bytes more than kDeviceTimeLength. Testing from
  // first keeps a negative value out of the unsigned sum.
  if (from < 1 || text.size() < kDeviceTimeLength + static_cast<size_t>(from) - 1) {
    return 0;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < kDeviceTimeLength; ++i) {
    // Without the unsigned cast, a byte of 0x80 or above could be sign-extended and overwrite the
    // higher bits.
    value = value << 8 | static_cast<uint8_t>(text[static_cast<size_t>(from) - 1 + i]);
  }
  const DateTimeFields fields{Field(value, kYearShift, 15),
                              Field(value, kMonthShift, 4),
                              Field(value, kDayShift, 5),
                              Field(value, kHourShift, 5),
                              Field(value, kMinuteShift, 6),
                              Field(value, kSecondShift, 6),
                              0};
  // Bit fields can hold impossible dates, such as month 15; those decode to 0.
  return EncodeDateTime(fields).value_or(0);
}

}  // namespace kalvoro
