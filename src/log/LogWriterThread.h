#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/DBNaplo.h"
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

// Writes log lines to the file and records to an SQLite file on a thread of its own, so that the
// thread that logs never waits for the disk. Lines are taken in batches: a batch is written when
// its first line has waited kBatchMs, when it holds kBatchLines lines, or at once on Flush. A
// batch goes to the file with one write and into the dataset in one transaction that also trims
// the table once; the file is shrunk after the batch that took it past its limit. Lines keep
// their order, in the file and in the dataset.
//
// The queue holds at most kQueueBytes: a line that finds it full is refused, so that a disk that
// cannot keep up costs lines, never the caller's time.
//
// The file stream and the database connection live on the thread alone.
class TLogWriterThread {
 public:
  static constexpr int kBatchMs = 100;
  static constexpr size_t kBatchLines = 1000;
  static constexpr size_t kQueueBytes = size_t{16} << 20;

  explicit TLogWriterThread(std::function<TDateTime()> now);
  TLogWriterThread(const TLogWriterThread&) = delete;
  TLogWriterThread& operator=(const TLogWriterThread&) = delete;
  // Writes what is queued, then ends the thread.
  ~TLogWriterThread();

  // Queues the entries for targets, all or none: false when the queue cannot hold them all, and
  // they are dropped.
  bool Push(std::vector<LogEntry> entries, const LogTargets& targets);
  // Returns once every entry pushed before has been written.
  void Flush();

  // Whether the file could not be opened for the last batch the thread took.
  bool FileRefused() const { return FFileRefused; }
  // True once after shrinking the file failed: the writer switches logging off, as it does when
  // it shrinks the file itself.
  bool TakeShrinkFailure() { return FShrinkFailed.exchange(false); }

 private:
  struct Batch {
    std::vector<LogEntry> entries;
    LogTargets targets;
  };

  void Run();
  // The batches to write now: waits until one is due or the thread is to end.
  std::vector<Batch> Take();

  std::function<TDateTime()> FNow;
  std::mutex FMutex;
  std::condition_variable FWake;     // the thread waits on it for lines
  std::condition_variable FWritten;  // Flush waits on it
  std::vector<Batch> FQueue;         // a new batch starts where the targets change
  size_t FQueuedLines = 0;
  size_t FQueuedBytes = 0;
  std::chrono::steady_clock::time_point FFirstQueued;
  uint64_t FPushed = 0;   // lines queued since the start
  uint64_t FDone = 0;     // lines written (or lost to a failure) since the start
  uint64_t FFlushTo = 0;  // Flush wants everything up to here now
  bool FStop = false;
  std::atomic<bool> FFileRefused{false};
  std::atomic<bool> FShrinkFailed{false};
  std::thread FThread;  // last: starts once everything above exists
};

}  // namespace kalvoro
