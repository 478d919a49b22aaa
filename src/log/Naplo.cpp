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
constexpr char kDroppedFormat[] = "%llu log lines dropped: the disk did not keep up.";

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

std::string TNaplo::StampedLine(const std::string& text) {
  return (FLogTime ? TimeStamp() + ' ' : std::string()) + text + "\r\n";
}

void TNaplo::SetLogging(bool on) {
  FLogging = on;
  if (!on) Flush();
}

void TNaplo::SetBatched(bool on) {
  if (on == Batched()) return;
  if (on) {
    FLogStream.Close();  // the writer thread opens the file itself
    FWriter = std::make_unique<TLogWriterThread>(FClock.Now);
  } else {
    FWriter.reset();
  }
}

void TNaplo::Flush() {
  if (FWriter) FWriter->Flush();
}

void TNaplo::WriteLine(const std::string& text, bool alsoToDB) {
  if (!FLogging) return;
  if (FWriter) return QueueLine(text, alsoToDB);
  std::string entry;  // the line with its CR LF, once the file has taken it
  try {
    if (!FLogStream.IsOpen() && !FLogFile.empty()) FLogStream.Open(FLogFile);
    if (FLogStream.IsOpen()) {
      entry = StampedLine(FConvertToPrintable ? MakePrintable(text, true) : text);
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
  ShowInMemo(entry);
  if (FLogStream.Size() > FLogLimit) ShrinkLogFile();
}

void TNaplo::ShowInMemo(const std::string& entry) {
  if (FLogMemo == nullptr) return;
  FLogMemo->AppendLine(entry.substr(0, entry.size() - 2));
  FLogMemo->ScrollToEnd();
}

// The line is made here, as WriteLine makes it, and only written on the writer thread. The
// memo shows it while the thread finds the file open.
void TNaplo::QueueLine(const std::string& text, bool alsoToDB) {
  if (FWriter->TakeShrinkFailure()) {
    FLogging = false;
    return;
  }
  const bool fileOpen = !FLogFile.empty() && !FWriter->FileRefused();
  const std::optional<TLogDataSet>& dataSet = FDBNaplo.DataSet();
  const bool toDB = (FLogEvertythingToDB || alsoToDB) && dataSet.has_value();
  const bool ownConnection = toDB && !dataSet->IsSqliteFile();
  const LogTargets targets{FLogFile, FLogLimit, toDB && !ownConnection ? dataSet : std::nullopt};
  if (FLogFile.empty() && !targets.dataSet) {
    if (ownConnection) WriteToDB(text);
    return;
  }
  const auto entry = [&](const std::string& line, const std::string& raw) {
    return LogEntry{FLogFile.empty() ? std::string() : StampedLine(line), raw,
                    targets.dataSet.has_value(), FClock.Now()};
  };
  std::vector<LogEntry> entries;
  if (FDropped > 0) {
    char note[96];
    std::snprintf(note, sizeof note, kDroppedFormat, static_cast<unsigned long long>(FDropped));
    entries.push_back(entry(note, note));
  }
  entries.push_back(entry(FConvertToPrintable ? MakePrintable(text, true) : text, text));
  const std::string& line = entries.back().line;
  if (fileOpen) ShowInMemo(line);
  if (ownConnection) WriteToDB(fileOpen ? line : text);
  if (FWriter->Push(std::move(entries), targets)) {
    FDropped = 0;
  } else {
    ++FDropped;
  }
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
