/*
 * Checks the conversion between calendar fields and TDateTime, a floating-point count of days
 * whose fraction is the time of day. Known values are converted both ways, impossible fields must
 * give no value when encoded, and numbers outside the calendar must decode as day zero. Further
 * tests cover rounding to the millisecond, the text format and the reading of the local clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "protocol/DateTime.h"

namespace kalvoro {
namespace {

// Day zero is 1899-12-30, and 0.75 of a day is 18:00. Below zero the whole part picks the day and
// the size of the fraction the time: -1.25 is 06:00 on 29 December, not 18:00 on the 28th.
struct SerialCase {
  DateTimeFields fields;
  TDateTime value;
};

// Known day numbers of the shared type, including days before its epoch, whose time of day
// still counts forward.
const SerialCase kSerials[] = {
    {{1899, 12, 30, 0, 0, 0, 0}, 0.0},     {{1899, 12, 30, 12, 0, 0, 0}, 0.5},
    {{1900, 1, 1, 0, 0, 0, 0}, 2.0},       {{2024, 3, 15, 18, 0, 0, 0}, 45366.75},
    {{2000, 2, 29, 6, 0, 0, 0}, 36585.25}, {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
    {{1, 1, 1, 0, 0, 0, 0}, -693593.0},    {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
};

TEST(DateTime, EncodesAndDecodesKnownDayNumbers) {
  for (const SerialCase& c : kSerials) {
    SCOPED_TRACE(c.value);
    // Exact comparison works because the table's fractions are quarters and halves of a day, which
    // a binary floating-point number holds exactly.
    EXPECT_EQ(EncodeDateTime(c.fields), c.value);
    EXPECT_EQ(DecodeDateTime(c.value), c.fields);
  }
}

TEST(DateTime, FieldsRoundTripToTheMillisecond) {
  const DateTimeFields cases[] = {
      {2024, 3, 15, 13, 45, 30, 0},    {2008, 12, 31, 23, 59, 59, 999},
      {1, 1, 1, 0, 0, 0, 1},           {9999, 12, 31, 23, 59, 59, 999},
      {1899, 12, 29, 23, 59, 59, 999}, {1600, 2, 29, 12, 0, 0, 500},
  };
  for (const DateTimeFields& f : cases) {
    const std::optional<TDateTime> value = EncodeDateTime(f);
    ASSERT_TRUE(value) << f.year << "-" << f.month << "-" << f.day;
    EXPECT_EQ(DecodeDateTime(*value), f) << *value;
  }
}

TEST(DateTime, RefusesFieldsThatNameNoMoment) {
  // Each row breaks one field. 1900 has no 29 February, since a century year is a leap year only
  // if 400 divides it.
  const DateTimeFields cases[] = {
      {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},
      {1900, 2, 29, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
      {2024, 1, 1, -1, 0, 0, 0},
  };
  for (const DateTimeFields& f : cases) {
    EXPECT_FALSE(EncodeDateTime(f)) << f.year << "-" << f.month << "-" << f.day << " " << f.hour
                                    << ":" << f.minute << ":" << f.second << "." << f.msec;
  }
}

TEST(DateTime, RoundsFractionsOfAMillisecondBeforeDroppingThem) {
  // 1e-9 day is about 0.09 ms, so the value must round up to 13:45:30.000 and not be cut to 29.999
  // seconds.
  const TDateTime justBelow = *EncodeDateTime({2024, 3, 15, 13, 45, 30, 0}) - 1e-9;
  EXPECT_EQ(DecodeDateTime(justBelow), (DateTimeFields{2024, 3, 15, 13, 45, 30, 0}));
  // Rounding can carry into the next day, here to 29 February of a leap year. The negative value
  // below does the same, from the end of 29 December 1899 to day zero.
  const TDateTime beforeMidnight = *EncodeDateTime({2024, 2, 28, 0, 0, 0, 0}) + 0.99999999999;
  EXPECT_EQ(DecodeDateTime(beforeMidnight), (DateTimeFields{2024, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeDateTime(-1.99999999999), (DateTimeFields{1899, 12, 30, 0, 0, 0, 0}));
}

TEST(DateTime, ValuesOutsideTheCalendarDecodeAsZero) {
  const DateTimeFields zero{1899, 12, 30, 0, 0, 0, 0};
  constexpr TDateTime kInf = std::numeric_limits<TDateTime>::infinity();
  // 3e6 lies past 2958465, the last day of 9999, and -7e5 before -693593, the first day of year 1.
  for (TDateTime value : {std::numeric_limits<TDateTime>::quiet_NaN(), kInf, -kInf, 3e6, -7e5}) {
    EXPECT_EQ(DecodeDateTime(value), zero) << value;
  }
}

TEST(DateTime, FormatsAsDateAndTimeToTheSecond) {
  EXPECT_EQ(FormatDateTime(0), "1899-12-30 00:00:00");
  // Milliseconds are cut off in the text, not rounded: 9.999 seconds prints as 09.
  EXPECT_EQ(FormatDateTime(*EncodeDateTime({2024, 3, 5, 7, 8, 9, 999})), "2024-03-05 07:08:09");
  EXPECT_EQ(FormatDateTime(*EncodeDateTime({999, 1, 2, 0, 0, 0, 0})), "0999-01-02 00:00:00");
}

// NowLocal reads the local wall-clock fields: bracket it by two readings of the C library's
// local time, a second apart at most.
TEST(DateTime, NowLocalIsTheLocalWallClock) {
  auto localNow = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return *EncodeDateTime(
        {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0});
  };
  const TDateTime before = localNow();
  const TDateTime now = NowLocal();
  // localNow drops the fraction of the second, so a reading taken within the same second can
  // exceed it by almost one second; the added second makes a strict upper bound.
  const TDateTime after = localNow() + 1.0 / 86400;
  EXPECT_LE(before, now);
  EXPECT_LT(now, after);
}

}  // namespace
}  // namespace kalvoro
