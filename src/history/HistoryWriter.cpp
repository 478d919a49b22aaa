/*
 * Passes history records to a background thread that appends them to a HistoryStore batch by
 * batch. Add tags each record with FOpening, Reopen merely raises that number, and the thread
 * changes stores when a batch carries a different one.
 */
#include "history/HistoryWriter.h"

#include <memory>
#include <utility>
#include <vector>

#include "history/HistoryStore.h"

namespace kalvoro {

namespace {

size_t QueuedSize(const HistoryRecord& record) {
  return sizeof(HistoryRecord) + record.link.size() + record.error.size();
}

}  // namespace

HistoryWriter::HistoryWriter(std::string path, int keepDays, std::function<double()> now)
    : FPath(std::move(path)),
      FKeepDays(keepDays),
      FNow(std::move(now)),
      FThread({kBatchMs, kBatchRecords, kQueueBytes}, QueuedSize, [this]() -> Thread::Writer {
        // Shared pointers let the lambda be copied, which a captured unique_ptr would prevent.
        auto store = std::make_shared<std::unique_ptr<HistoryStore>>();
        // Keys start at 0, so -1 makes the first batch open the file.
        auto opened = std::make_shared<int>(-1);
        return [this, store, opened](const std::vector<Thread::Batch>& batches) {
          for (const Thread::Batch& batch : batches) {
            if (batch.key != *opened) {
              store->reset();  // the old file is written out and let go first
              *store = std::make_unique<HistoryStore>(FPath);
              *opened = batch.key;
            }
            (*store)->Append(batch.items, FNow(), FKeepDays);
          }
        };
      }) {}

std::string HistoryWriter::WriteProblem(const std::string& path) {
  return HistoryStore(path).WriteProblem();
}

bool HistoryWriter::Add(HistoryRecord record) {
  std::vector<HistoryRecord> records;
  records.push_back(std::move(record));
  return FThread.Push(std::move(records), FOpening);
}

void HistoryWriter::Reopen() {
  // Nothing closes here: the old file stays open until a later record arrives.
  ++FOpening;
}

}  // namespace kalvoro
