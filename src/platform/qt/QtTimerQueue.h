#pragma once

// Every timer of one QtPlatform on a single QTimer, armed for the earliest deadline. Qt keeps
// its timers in a list that each start, stop and firing walks, so a server with a thousand
// engines paid for every engine's timer on every other engine's; here starting and stopping
// cost a look-up in an ordered map, whatever the number of timers.
//
// Firing follows Qt's precise timers: never early; the timers due when a pass begins fire in
// the order of their deadlines (ties in start order), and one started or restarted meanwhile
// (a zero wait too) waits for a later pass. A pass fires due timers for at most kPassBudgetNs
// and leaves the rest to the next pass, so that sockets get their turn in between; they are
// overdue then, not lost, and stay in order.

#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace kalvoro {

class QtTimer;

class QtTimerQueue : public std::enable_shared_from_this<QtTimerQueue> {
 public:
  static constexpr int64_t kPassBudgetNs = 4'000'000;
  // A deadline (monotonic nanoseconds) and the start that set it.
  using Key = std::pair<int64_t, uint64_t>;

  // Made shared: its timers hold it, and a pass keeps it while a handler may let it go.
  QtTimerQueue();
  QtTimerQueue(const QtTimerQueue&) = delete;
  QtTimerQueue& operator=(const QtTimerQueue&) = delete;

  // The timer's wait of its interval begins now; it must not be waiting already.
  Key Start(QtTimer& timer, int intervalMs);
  // Forgets the wait that key names.
  void Stop(const Key& key);

  static int64_t NowNs();

 private:
  void Fire();
  void Arm();

  std::map<Key, QtTimer*> FWaiting;
  QTimer FMaster;
  uint64_t FStarts = 0;
  bool FFiring = false;
};

}  // namespace kalvoro
