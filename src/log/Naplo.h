#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "log/DBNaplo.h"
#include "log/LogClock.h"
#include "log/LogFileStream.h"
#include "log/LogMemo.h"
#include "log/LogWriterThread.h"
#include "protocol/DateTime.h"

namespace kalvoro {

// The log writer: writes each line to a size-limited text file, to a memo
// and, on request, as a record into a dataset. It never fails its caller:
// every failure inside is swallowed.
//
// File lines read "yy.mm.dd hh:nn:ss.zzz " + " " + text + CR LF (without the
// stamp when LogTime is off); bytes pass unchanged. The file is opened at the
// first line written while Logging is on and LogFile is set, and stays open;
// a new LogFile takes effect when the open file is next shrunk. When the file
// grows past LogLimit bytes it keeps only its last LogLimit / 2 bytes.
class TNaplo {
 public:
  explicit TNaplo(LogClock clock = RealLogClock());
  TNaplo(const TNaplo&) = delete;
  TNaplo& operator=(const TNaplo&) = delete;

  // Empty: no file (and then no memo output either).
  const std::string& LogFile() const { return FLogFile; }
  void SetLogFile(const std::string& path) { FLogFile = path; }
  // Master switch: while off, nothing is written anywhere.
  // Switching it off first writes what is queued (see SetBatched).
  bool Logging() const { return FLogging; }
  void SetLogging(bool on);
  int32_t LogLimit() const { return FLogLimit; }
  void SetLogLimit(int32_t bytes) { FLogLimit = bytes; }
  // A threshold kept for the logging component; nothing filters by it.
  int32_t LogLevel() const { return FLogLevel; }
  void SetLogLevel(int32_t threshold) { FLogLevel = threshold; }
  bool LogTime() const { return FLogTime; }
  void SetLogTime(bool on) { FLogTime = on; }
  // Control characters become "#" and their code (MakePrintable).
  bool ConvertToPrintable() const { return FConvertToPrintable; }
  void SetConvertToPrintable(bool on) { FConvertToPrintable = on; }
  bool LogEvertythingToDB() const { return FLogEvertythingToDB; }
  void SetLogEvertythingToDB(bool on) { FLogEvertythingToDB = on; }
  // Not owned: clear it before the memo goes away.
  kalvoro::LogMemo* LogMemo() const { return FLogMemo; }
  void SetLogMemo(kalvoro::LogMemo* memo) { FLogMemo = memo; }

  // Batched: WriteLine queues the file line and, for an SQLite file dataset, the record, and a
  // writer thread writes them in batches (TLogWriterThread), so the caller never waits for the
  // disk; lines and records keep their order and content. When the queue is full, lines are
  // dropped and the next line that fits is preceded by one saying how many. A dataset on a
  // host's connection is still written at once, on the caller's thread, as the connection
  // belongs to it. Off (the default): every line is on disk when WriteLine returns. Switching
  // batching off writes what is queued first.
  bool Batched() const { return FWriter != nullptr; }
  void SetBatched(bool on);
  // Returns once every line written before is on disk; at once when not batched.
  void Flush();

  TDBNaplo& DBNaplo() { return FDBNaplo; }
  const TDBNaplo& DBNaplo() const { return FDBNaplo; }

  // Writes one line to the file and the memo; also to the dataset when
  // alsoToDB or LogEvertythingToDB is set, as the stamped file line when the
  // file took it, else as the text given, CR and LF turned into blanks.
  void WriteLine(const std::string& text, bool alsoToDB);

 private:
  std::string TimeStamp();
  // The file line of text: with the stamp when LogTime is on, and CR LF.
  std::string StampedLine(const std::string& text);
  void WriteToFile(const std::string& entry);
  void QueueLine(const std::string& text, bool alsoToDB);
  void ShowInMemo(const std::string& entry);
  void ShrinkLogFile();
  void WriteToDB(const std::string& text);
  void ReportDBError(const char* message);

  std::string FLogFile;
  bool FLogging = false;
  int32_t FLogLimit = 10000000;
  int32_t FLogLevel = 100;
  bool FLogTime = true;
  bool FConvertToPrintable = true;
  bool FLogEvertythingToDB = false;
  kalvoro::LogMemo* FLogMemo = nullptr;

  LogClock FClock;
  TLogFileStream FLogStream;
  uint32_t FLastTick = 0;   // tick count at the last resynchronisation
  TDateTime FBaseTime = 0;  // wall clock at the last resynchronisation
  bool FReportingDBError = false;
  TDBNaplo FDBNaplo;
  uint64_t FDropped = 0;  // lines the full queue refused since the last note of it
  // Last: written out and ended before anything it may still use goes.
  std::unique_ptr<TLogWriterThread> FWriter;
};

}  // namespace kalvoro
