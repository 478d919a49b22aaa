#pragma once

#include <functional>
#include <string>

#include "history/HistoryRecord.h"
#include "log/BatchThread.h"

namespace kalvoro {

// Writes history records into the file on a thread of its own (a TBatchThread), so that the event
// loop never waits for the disk: each batch in one transaction that also removes the records
// older than keepDays. A record that finds the queue full is dropped.
class HistoryWriter {
 public:
  static constexpr int kBatchMs = 100;
  static constexpr size_t kBatchRecords = 1000;
  static constexpr size_t kQueueBytes = size_t{4} << 20;

  // now: UTC seconds, for what is old.
  HistoryWriter(std::string path, int keepDays, std::function<double()> now);

  // Why the file cannot take records; empty when it can. Checked here, on the caller's thread,
  // before anything is sent.
  static std::string WriteProblem(const std::string& path);

  // Queues the record; false when the queue was full and it is lost.
  bool Add(HistoryRecord record);
  // Closes the file and opens its path again before the next record (after log rotation moved
  // it): the records added before go to the file that was open, those after to the path's.
  void Reopen();
  // Returns once every record added before has been written.
  void Flush() { FThread.Flush(); }

 private:
  using Thread = TBatchThread<HistoryRecord, int>;  // keyed by how often the file was reopened

  const std::string FPath;
  const int FKeepDays;
  const std::function<double()> FNow;
  int FOpening = 0;  // the event loop's alone
  Thread FThread;    // last: its thread ends before what it uses goes
};

}  // namespace kalvoro
