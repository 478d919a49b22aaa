#include "log/Naplo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "log/Printable.h"

namespace kalvoro {

namespace {

constexpr double kMsPerDay = 86400000.0;
// The wall clock alone is coarse, so stamps run on the tick counter between
// resynchronisations, at most this long and this far from the wall clock.
constexpr uint32_t kResyncAfterMs = 2000;
constexpr long long kMaxDriftMs = 120;

constexpr char kDBErrorPrefix[] = "DBLog Hiba:";

}  // namespace

TNaplo::TNaplo(LogClock clock) : FClock(std::move(clock)), FDBNaplo(FClock.Now) {}

std::string TNaplo::TimeStamp() {
  const TDateTime now = FClock.Now();
  const uint32_t tick = FClock.TickMs();
  const uint32_t elapsed = tick - FLastTick;  // wraps with the counter
  TDateTime stamp = FBaseTime + elapsed / kMsPerDay;
  if (elapsed > kResyncAfterMs || std::llround(std::abs(stamp - now) * kMsPerDay) > kMaxDriftMs) {
    FLastTick = tick;
    FBaseTime = now;
    stamp = now;
  }
  const DateTimeFields f = DecodeDateTime(stamp);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d.%03d ", f.year % 100, f.month,
                f.day, f.hour, f.minute, f.second, f.msec);
  return text;
}

void TNaplo::WriteLine(const std::string& text, bool alsoToDB) {
  if (!FLogging) return;
  std::string entry;  // the line with its CR LF, once the file has taken it
  try {
    if (!FLogStream.IsOpen() && !FLogFile.empty()) FLogStream.Open(FLogFile);
    if (FLogStream.IsOpen()) {
      entry = (FLogTime ? TimeStamp() + ' ' : std::string()) +
              (FConvertToPrintable ? MakePrintable(text, true) : text) + "\r\n";
      WriteToFile(entry);
    }
  } catch (...) {
    // A failure ends the file step; the caller never sees it.
  }
  if ((FLogEvertythingToDB || alsoToDB) && !FReportingDBError) {
    WriteToDB(entry.empty() ? text : entry);
  }
}

void TNaplo::WriteToFile(const std::string& entry) {
  if (!FLogStream.Append(entry)) return;
  if (FLogMemo != nullptr) {
    FLogMemo->AppendLine(entry.substr(0, entry.size() - 2));
    FLogMemo->ScrollToEnd();
  }
  if (FLogStream.Size() > FLogLimit) ShrinkLogFile();
}

// Logging stays off when shrinking fails, until a caller switches it on again.
void TNaplo::ShrinkLogFile() {
  FLogging = false;
  if (!FLogStream.Shrink(FLogLimit)) return;
  if (!FLogFile.empty() && !FLogStream.Open(FLogFile)) return;
  FLogging = true;
}

void TNaplo::WriteToDB(const std::string& text) {
  try {
    std::string record = text;
    std::replace(record.begin(), record.end(), '\n', ' ');
    std::replace(record.begin(), record.end(), '\r', ' ');
    FDBNaplo.WriteRecord(record, std::nullopt, -1);
  } catch (const std::exception& e) {
    ReportDBError(e.what());
  } catch (...) {
    ReportDBError("");
  }
}

// The report goes to the file and the memo only: were it to fail the same way
// on its way into the dataset, it would report itself without end.
void TNaplo::ReportDBError(const char* message) {
  FReportingDBError = true;
  try {
    WriteLine(kDBErrorPrefix + std::string(message), false);
  } catch (...) {
    // Logging never fails its caller.
  }
  FReportingDBError = false;
}

}  // namespace kalvoro
