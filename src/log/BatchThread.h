#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kalvoro {

// Hands items to a thread of its own that writes them in batches, so that the thread that makes
// them never waits for the disk. A batch is written when its first item has waited BatchMs, when
// it holds BatchItems items, at once on Flush, and before the thread ends. Items keep their
// order. Each item travels with a key (where it goes: a file, its settings); a new batch starts
// where the key changes, so the writer sees one key per batch.
//
// The queue holds at most QueueBytes (as cost counts them): items that find it full are refused,
// so that a disk that cannot keep up costs items, never the caller's time.
//
// Whatever the writer holds (open files, database connections) lives on the thread alone: open
// runs there first and makes the writer, which is destroyed there last.
template <typename Item, typename Key>
class TBatchThread {
 public:
  struct Batch {
    Key key;
    std::vector<Item> items;
  };
  using Writer = std::function<void(const std::vector<Batch>&)>;
  struct Limits {
    int batchMs = 100;
    size_t batchItems = 1000;
    size_t queueBytes = size_t{16} << 20;
  };

  TBatchThread(Limits limits, std::function<size_t(const Item&)> cost, std::function<Writer()> open)
      : FLimits(limits),
        FCost(std::move(cost)),
        FOpen(std::move(open)),
        FThread([this] { Run(); }) {}
  TBatchThread(const TBatchThread&) = delete;
  TBatchThread& operator=(const TBatchThread&) = delete;
  // Writes what is queued, then ends the thread.
  ~TBatchThread() {
    {
      const std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_one();
    FThread.join();
  }

  // Queues the items for key, all or none: false when the queue cannot hold them all, and they
  // are dropped.
  bool Push(std::vector<Item> items, const Key& key) {
    size_t size = 0;
    for (const Item& item : items) size += FCost(item);
    bool wake = false;
    {
      const std::lock_guard lock(FMutex);
      if (FQueuedBytes + size > FLimits.queueBytes) return false;
      if (FQueue.empty() || !(FQueue.back().key == key)) FQueue.push_back({key, {}});
      if (FQueuedItems == 0) FFirstQueued = Clock::now();
      // The thread sleeps until a first item comes, then until its batch is due.
      wake = FQueuedItems == 0 || (FQueuedItems < FLimits.batchItems &&
                                   FQueuedItems + items.size() >= FLimits.batchItems);
      for (Item& item : items) FQueue.back().items.push_back(std::move(item));
      FQueuedItems += items.size();
      FQueuedBytes += size;
      FPushed += items.size();
    }
    if (wake) FWake.notify_one();
    return true;
  }

  // Returns once every item pushed before has been written.
  void Flush() {
    std::unique_lock lock(FMutex);
    const uint64_t target = FPushed;
    FFlushTo = std::max(FFlushTo, target);
    FWake.notify_one();
    FWritten.wait(lock, [&] { return FDone >= target; });
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The batches to write now: waits until one is due or the thread is to end (then none).
  std::vector<Batch> Take(size_t& items) {
    std::unique_lock lock(FMutex);
    for (;;) {
      if (FQueue.empty()) {
        if (FStop) return {};
        FWake.wait(lock);
        continue;
      }
      const Clock::time_point due = FFirstQueued + std::chrono::milliseconds(FLimits.batchMs);
      if (FStop || FFlushTo > FDone || FQueuedItems >= FLimits.batchItems || Clock::now() >= due) {
        break;
      }
      FWake.wait_until(lock, due);
    }
    std::vector<Batch> batches;
    batches.swap(FQueue);
    items = FQueuedItems;
    FQueuedItems = 0;
    FQueuedBytes = 0;
    return batches;
  }

  void Run() {
    const Writer write = FOpen();
    size_t items = 0;
    for (std::vector<Batch> batches = Take(items); !batches.empty(); batches = Take(items)) {
      write(batches);
      {
        const std::lock_guard lock(FMutex);
        FDone += items;
      }
      FWritten.notify_all();
    }
  }

  const Limits FLimits;
  const std::function<size_t(const Item&)> FCost;
  const std::function<Writer()> FOpen;
  std::mutex FMutex;
  std::condition_variable FWake;     // the thread waits on it for items
  std::condition_variable FWritten;  // Flush waits on it
  std::vector<Batch> FQueue;
  size_t FQueuedItems = 0;
  size_t FQueuedBytes = 0;
  Clock::time_point FFirstQueued;
  uint64_t FPushed = 0;   // items queued since the start
  uint64_t FDone = 0;     // items written (or lost to a failure) since the start
  uint64_t FFlushTo = 0;  // Flush wants everything up to here now
  bool FStop = false;
  std::thread FThread;  // last: starts once everything above exists
};

}  // namespace kalvoro
