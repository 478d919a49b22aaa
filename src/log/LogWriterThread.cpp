#include "log/LogWriterThread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "log/LogFileStream.h"

namespace kalvoro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// What a queued entry costs the queue's bound.
size_t QueuedSize(const LogEntry& entry) {
  return sizeof(LogEntry) + entry.line.size() + entry.text.size();
}

std::string RecordText(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

TLogWriterThread::TLogWriterThread(std::function<TDateTime()> now)
    : FNow(std::move(now)), FThread([this] { Run(); }) {}

TLogWriterThread::~TLogWriterThread() {
  {
    const std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
}

bool TLogWriterThread::Push(std::vector<LogEntry> entries, const LogTargets& targets) {
  size_t size = 0;
  for (const LogEntry& entry : entries) size += QueuedSize(entry);
  bool wake = false;
  {
    const std::lock_guard lock(FMutex);
    if (FQueuedBytes + size > kQueueBytes) return false;
    if (FQueue.empty() || !(FQueue.back().targets == targets)) FQueue.push_back({{}, targets});
    if (FQueuedLines == 0) FFirstQueued = SteadyClock::now();
    // The thread sleeps until a first line comes, then until its batch is due.
    wake = FQueuedLines == 0 ||
           (FQueuedLines < kBatchLines && FQueuedLines + entries.size() >= kBatchLines);
    for (LogEntry& entry : entries) FQueue.back().entries.push_back(std::move(entry));
    FQueuedLines += entries.size();
    FQueuedBytes += size;
    FPushed += entries.size();
  }
  if (wake) FWake.notify_one();
  return true;
}

void TLogWriterThread::Flush() {
  std::unique_lock lock(FMutex);
  const uint64_t target = FPushed;
  FFlushTo = std::max(FFlushTo, target);
  FWake.notify_one();
  FWritten.wait(lock, [&] { return FDone >= target; });
}

std::vector<TLogWriterThread::Batch> TLogWriterThread::Take() {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (FQueue.empty()) {
      if (FStop) return {};
      FWake.wait(lock);
      continue;
    }
    const SteadyClock::time_point due = FFirstQueued + std::chrono::milliseconds(kBatchMs);
    if (FStop || FFlushTo > FDone || FQueuedLines >= kBatchLines || SteadyClock::now() >= due) {
      break;
    }
    FWake.wait_until(lock, due);
  }
  std::vector<Batch> batches;
  batches.swap(FQueue);
  FQueuedLines = 0;
  FQueuedBytes = 0;
  return batches;
}

void TLogWriterThread::Run() {
  TLogFileStream stream;
  TDBNaplo db(FNow);
  for (std::vector<Batch> batches = Take(); !batches.empty(); batches = Take()) {
    size_t lines = 0;
    for (const Batch& batch : batches) {
      if (!(db.DataSet() == batch.targets.dataSet)) db.SetDataSet(batch.targets.dataSet);
      std::string bytes;
      std::vector<LogRecord> records;
      for (const LogEntry& entry : batch.entries) {
        // As when each line is written at once: the file is tried again for every line while it
        // cannot be opened, and the dataset gets the file's line when the file took it.
        if (!stream.IsOpen() && !batch.targets.logFile.empty()) {
          stream.Open(batch.targets.logFile);
        }
        const bool taken = stream.IsOpen() && !entry.line.empty();
        if (taken) bytes += entry.line;
        if (entry.toDB) {
          records.push_back({RecordText(taken ? entry.line : entry.text), {}, -1, entry.when});
        }
      }
      FFileRefused = !batch.targets.logFile.empty() && !stream.IsOpen();
      if (!bytes.empty() && stream.Append(bytes) && stream.Size() > batch.targets.logLimit) {
        const bool reopened = stream.Shrink(batch.targets.logLimit) &&
                              (batch.targets.logFile.empty() || stream.Open(batch.targets.logFile));
        if (!reopened) FShrinkFailed = true;
      }
      if (!records.empty()) db.WriteRecords(records);
      lines += batch.entries.size();
    }
    {
      const std::lock_guard lock(FMutex);
      FDone += lines;
    }
    FWritten.notify_all();
  }
}

}  // namespace kalvoro
