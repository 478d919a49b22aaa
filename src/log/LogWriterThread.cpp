#include "log/LogWriterThread.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace kalvoro {

namespace {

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
    : FNow(std::move(now)),
      FThread({kBatchMs, kBatchLines, kQueueBytes}, QueuedSize, [this]() -> Thread::Writer {
        auto stream = std::make_shared<TLogFileStream>();
        auto db = std::make_shared<TDBNaplo>(FNow);
        return [this, stream, db](const std::vector<Thread::Batch>& batches) {
          Write(batches, *stream, *db);
        };
      }) {}

void TLogWriterThread::Write(const std::vector<Thread::Batch>& batches, TLogFileStream& stream,
                             TDBNaplo& db) {
  for (const Thread::Batch& batch : batches) {
    const LogTargets& targets = batch.key;
    if (!(db.DataSet() == targets.dataSet)) db.SetDataSet(targets.dataSet);
    std::string bytes;
    std::vector<LogRecord> records;
    for (const LogEntry& entry : batch.items) {
      // As when each line is written at once: the file is tried again for every line while it
      // cannot be opened, and the dataset gets the file's line when the file took it.
      if (!stream.IsOpen() && !targets.logFile.empty()) stream.Open(targets.logFile);
      const bool taken = stream.IsOpen() && !entry.line.empty();
      if (taken) bytes += entry.line;
      if (entry.toDB) {
        records.push_back({RecordText(taken ? entry.line : entry.text), {}, -1, entry.when});
      }
    }
    FFileRefused = !targets.logFile.empty() && !stream.IsOpen();
    if (!bytes.empty() && stream.Append(bytes) && stream.Size() > targets.logLimit) {
      const bool reopened = stream.Shrink(targets.logLimit) &&
                            (targets.logFile.empty() || stream.Open(targets.logFile));
      if (!reopened) FShrinkFailed = true;
    }
    if (!records.empty()) db.WriteRecords(records);
  }
}

}  // namespace kalvoro
