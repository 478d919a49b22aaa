#pragma once

// Everything krt prints goes through here: the JSON writer (Json.h), one format for moments, one
// line at a time on stdout.

#include <string>

#include "Json.h"

namespace kalvoro::krt {

// Bytes as the packet log shows them (control bytes as "#" and their code), as UTF-8: bytes
// from 0x80 up are Latin-1 characters, one column each.
std::string PrintableText(const std::string& bytes);

// The moment now, local, in ISO 8601 with milliseconds and the UTC offset:
// "2026-12-15T11:42:59.123+01:00". Every moment krt prints has this form.
std::string TimeStamp();
// The same for a moment of the local wall clock given as a date-time value.
std::string TimeStamp(double dateTime);
// The same for a moment given in UTC seconds since 1970, shown in local time.
std::string UtcTimeStamp(double seconds);

// One line on stdout, flushed at once: whoever reads it may act on it while the command runs.
void PrintLine(const std::string& line);

}  // namespace kalvoro::krt
