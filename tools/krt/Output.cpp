/*
 * Formats what the commands print and writes it to stdout. The three time stamp functions differ
 * only in where their moment comes from, and all end in Iso, which adds the UTC offset.
 */
#include "Output.h"

#include <QDateTime>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "log/Printable.h"
#include "protocol/DateTime.h"

namespace kalvoro::krt {

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;

}  // namespace

std::string PrintableText(const std::string& bytes) {
  const std::string printable = MakePrintable(bytes, true);
  return QString::fromLatin1(printable.data(), static_cast<qsizetype>(printable.size()))
      .toUtf8()
      .toStdString();
}

namespace {

std::string Iso(const QDateTime& moment) {
  // The sign is written apart from the digits: -12600 seconds are -210 minutes, which print as
  // "-03:30".
  const int offsetMinutes = moment.offsetFromUtc() / kSecondsPerMinute;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                std::abs(offsetMinutes) / kMinutesPerHour,
                std::abs(offsetMinutes) % kMinutesPerHour);
  return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + zone;
}

}  // namespace

std::string TimeStamp() {
  return Iso(QDateTime::currentDateTime());
}

std::string TimeStamp(double dateTime) {
  const DateTimeFields f = DecodeDateTime(dateTime);
  // Built without a time zone, the moment is local, so its offset is the one valid on that date,
  // not today's.
  return Iso(QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second, f.msec)));
}

std::string UtcTimeStamp(double seconds) {
  return Iso(QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000)).toLocalTime());
}

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace kalvoro::krt
