/*
 * Checks the conversion between TDateTime and the six-byte clock value of the device protocol.
 * Exact times go both ways through hex text, milliseconds are dropped, and bytes that form no
 * valid moment decode as 0.0. The decoder takes a string and a position counted from 1, so the
 * last test also covers offsets and answers that are too short.
 */
#include <gtest/gtest.h>

#include "ProtocolTestUtil.h"
#include "protocol/DeviceTime.h"

namespace kalvoro::test {
namespace {

struct ClockCase {
  DateTimeFields fields;
  const char* bytes;
};

const ClockCase kClocks[] = {
    {{2024, 3, 15, 13, 45, 30, 0}, "0fd06f6daf00"},
    {{2008, 12, 31, 23, 59, 59, 0}, "0fb19fbf7d80"},
    {{2000, 1, 1, 0, 0, 0, 0}, "0fa021000000"},
    {{2024, 2, 29, 13, 45, 30, 0}, "0fd05d6daf00"},
};

TEST(DeviceTime, EncodesAndDecodesExactClockValues) {
  for (const ClockCase& c : kClocks) {
    SCOPED_TRACE(c.bytes);
    const TDateTime time = *EncodeDateTime(c.fields);
    EXPECT_EQ(ToHex(EncodeDeviceTime(time)), c.bytes);
    EXPECT_EQ(DecodeDeviceTime(Bytes(c.bytes), 1), time);
  }
}

TEST(DeviceTime, DropsMilliseconds) {
  const std::string expected = Bytes("0fd06f6daf00");
  EXPECT_EQ(EncodeDeviceTime(*EncodeDateTime({2024, 3, 15, 13, 45, 30, 999})), expected);
  // A whole second stored a hair below itself is still that second.
  EXPECT_EQ(EncodeDeviceTime(*EncodeDateTime({2024, 3, 15, 13, 45, 30, 0}) - 1e-9), expected);
}

TEST(DeviceTime, FieldsThatNameNoMomentDecodeAsZero) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"all zero", "000000000000"},  {"hour 24", "0fd06fc5af00"},
      {"hour 31", "0fd06ffdaf00"},   {"minute 60", "0fd06f6f8f00"},
      {"second 60", "0fd06f6dbe00"}, {"second 63", "0fd06f6dbf80"},
      {"31 April", "0fd09f6daf00"},  {"29 February 2023", "0fce5d6daf00"},
      {"month 13", "0fd1af6daf00"},
  };
  // There is no separate error result: a caller sees 0.0, which is also the value of 1899-12-30
  // 00:00.
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeDeviceTime(Bytes(c.bytes), 1), 0.0) << c.name;
  }
}

TEST(DeviceTime, ReadsSixBytesFromAOneBasedPosition) {
  const TDateTime time = *EncodeDateTime({2024, 3, 15, 13, 45, 30, 0});
  // The five leading characters put the clock value at position 6. Bytes after it are ignored, but
  // all six must be there: position 7 leaves five, as does the shortened string. Position 0 and
  // one past the end also give 0.0 instead of failing.
  const std::string answer = "ARTGC" + Bytes("0fd06f6daf00");
  EXPECT_EQ(DecodeDeviceTime(answer.substr(5), 1), time);
  EXPECT_EQ(DecodeDeviceTime(answer, 6), time);
  EXPECT_EQ(DecodeDeviceTime(answer + "more bytes", 6), time);
  EXPECT_EQ(DecodeDeviceTime(answer, 7), 0.0);
  EXPECT_EQ(DecodeDeviceTime(answer.substr(5, 5), 1), 0.0);
  EXPECT_EQ(DecodeDeviceTime(answer, 0), 0.0);
  EXPECT_EQ(DecodeDeviceTime(answer, 100), 0.0);
}

}  // namespace
}  // namespace kalvoro::test
