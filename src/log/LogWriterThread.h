#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/BatchThread.h"
#include "log/DBNaplo.h"
#include "log/LogFileStream.h"
#include "protocol/DateTime.h"

namespace kalvoro {

// One line on its way to the disk, made when the caller wrote it.
struct LogEntry {
  std::string line;  // the file line: stamp, text made printable, CR LF
  std::string text;  // what the dataset gets when the file does not take the line
  bool toDB = false;
  TDateTime when = 0;
};

// Where the lines go: the writer's settings when the line was written.
struct LogTargets {
  std::string logFile;
  int32_t logLimit = 0;
  std::optional<TLogDataSet> dataSet;  // an SQLite file, or none

  bool operator==(const LogTargets&) const = default;
};

// Writes log lines to the file and records to an SQLite file on a thread of its own (a
// TBatchThread), so that the thread that logs never waits for the disk. A batch goes to the file
// with one write and into the dataset in one transaction that also trims the table once; the file
// is shrunk after the batch that took it past its limit. Lines keep their order, in the file and
// in the dataset. A line that finds the queue full is refused: a disk that cannot keep up costs
// lines, never the caller's time.
class TLogWriterThread {
 public:
  static constexpr int kBatchMs = 100;
  static constexpr size_t kBatchLines = 1000;
  static constexpr size_t kQueueBytes = size_t{16} << 20;

  explicit TLogWriterThread(std::function<TDateTime()> now);

  // Queues the entries for targets, all or none: false when the queue cannot hold them all, and
  // they are dropped.
  bool Push(std::vector<LogEntry> entries, const LogTargets& targets) {
    return FThread.Push(std::move(entries), targets);
  }
  // Returns once every entry pushed before has been written.
  void Flush() { FThread.Flush(); }

  // Whether the file could not be opened for the last batch the thread took.
  bool FileRefused() const { return FFileRefused; }
  // True once after shrinking the file failed: the writer switches logging off, as it does when
  // it shrinks the file itself.
  bool TakeShrinkFailure() { return FShrinkFailed.exchange(false); }

 private:
  using Thread = TBatchThread<LogEntry, LogTargets>;

  // On the thread: the batches into the file and the dataset.
  void Write(const std::vector<Thread::Batch>& batches, TLogFileStream& stream, TDBNaplo& db);

  std::function<TDateTime()> FNow;
  std::atomic<bool> FFileRefused{false};
  std::atomic<bool> FShrinkFailed{false};
  Thread FThread;  // last: its thread ends before what it uses goes
};

}  // namespace kalvoro
