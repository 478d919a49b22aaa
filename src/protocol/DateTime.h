#pragma once

#include <optional>
#include <string>

namespace kalvoro {

// The shared date-time type: days since 1899-12-30, the fraction being the time of day; 0 stands
// for a missing or invalid value. Before 1899-12-30 the whole part counts days back while the
// fraction still counts the time of day forward (-1.25 is 1899-12-29 06:00). Values hold local
// wall-clock fields; no time zone is ever applied.
using TDateTime = double;

struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;

  bool operator==(const DateTimeFields&) const = default;
};

// nullopt unless year 1..9999, a real day of that month, hour 0..23, minute and second 0..59 and
// msec 0..999.
std::optional<TDateTime> EncodeDateTime(const DateTimeFields& fields);

// Calendar fields of a date-time. Fractions of a millisecond are rounded first, so a value stored
// a hair below a whole second still shows that second. A value that is not finite or lies outside
// the years 1..9999 gives the fields of 0 (1899-12-30 00:00:00.000).
DateTimeFields DecodeDateTime(TDateTime time);

// The local wall clock now, to the millisecond.
TDateTime NowLocal();

// "YYYY-MM-DD HH:MM:SS"; 0 gives "1899-12-30 00:00:00".
std::string FormatDateTime(TDateTime time);

}  // namespace kalvoro
