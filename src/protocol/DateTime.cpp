/*
 * Converts between calendar fields and TDateTime by way of whole day numbers counted from 1970.
 * Encoding checks the fields first, because the calendar helpers do no checks of their own.
 * Decoding splits off the fraction, rounds it to milliseconds and rebuilds the date from the day
 * number. NowLocal builds on the encoder and FormatDateTime on the decoder.
 */
#include "protocol/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace kalvoro {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kSerialOfUnixEpoch = 25569;  // 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, so a leap day falls at the very end; January and February belong
  // to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // The fraction 153 / 5 reproduces the 31 and 30 day pattern from March on: 1 May gives (153 * 2
  // + 2) / 5 = 61, the days of March and April.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, DateTimeFields& fields) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing, so a 29 February stays in its own year: day 1460 of
  // an era gives (1460 - 1) / 365 = 3, not 4.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  fields.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  fields.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  fields.year = static_cast<int>(yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t SerialDay(int year, int month, int day) {
  return DaysFromCivil(year, month, day) + kSerialOfUnixEpoch;
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(const DateTimeFields& f) {
  // The order matters: the month is tested before DaysInMonth uses it as a table index.
  const bool valid = f.year >= 1 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
                     f.day <= DaysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 &&
                     f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59 &&
                     f.msec >= 0 && f.msec <= 999;
  if (!valid) {
    return std::nullopt;
  }
  const auto date = static_cast<double>(SerialDay(f.year, f.month, f.day));
  const double time =
      static_cast<double>(((f.hour * 60 + f.minute) * 60 + f.second) * 1000 + f.msec) /
      static_cast<double>(kMsPerDay);
  return date >= 0 ? date + time : date - time;
}

DateTimeFields DecodeDateTime(TDateTime time) {
  // Day numbers this early are negative and times of day run downwards from them, so the first day
  // reaches to just above its number minus 1.
  static const double kFirst = static_cast<double>(SerialDay(1, 1, 1)) - 1;
  static const double kAfterLast = static_cast<double>(SerialDay(9999, 12, 31)) + 1;
  if (!std::isfinite(time) || time <= kFirst || time >= kAfterLast) {
    time = 0;
  }

  double whole = 0;
  // The split is toward zero and the fraction keeps the sign, so its absolute value is the time of
  // day: -1.25 gives day -1 and 0.25, which is 21,600,000 ms or 06:00.
  const double fraction = std::modf(time, &whole);
  auto day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(fraction) * static_cast<double>(kMsPerDay));
  if (ms == kMsPerDay) {  // rounded up to midnight: the next calendar day
    ms = 0;
    ++day;
  }
  DateTimeFields fields;
  CivilFromDays(day - kSerialOfUnixEpoch, fields);
  fields.hour = static_cast<int>(ms / 3'600'000);
  fields.minute = static_cast<int>(ms / 60'000 % 60);
  fields.second = static_cast<int>(ms / 1000 % 60);
  fields.msec = static_cast<int>(ms % 1000);
  return fields;
}

TDateTime NowLocal() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The broken-down local time stops at whole seconds, so the milliseconds come from the clock
  // itself.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // A leap second can show as 60, which EncodeDateTime would refuse, so it is held at 59.
  const DateTimeFields fields{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59),
                              static_cast<int>(ms)};
  return EncodeDateTime(fields).value_or(0);
}

std::string FormatDateTime(TDateTime time) {
  const DateTimeFields f = DecodeDateTime(time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}

}  // namespace kalvoro
