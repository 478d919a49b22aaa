#include "platform/qt/QtTimerQueue.h"

#include <time.h>

#include "platform/qt/QtTimer.h"

namespace kalvoro {

namespace {
constexpr int64_t kNsPerMs = 1'000'000;
}  // namespace

QtTimerQueue::QtTimerQueue() {
  FMaster.setSingleShot(true);
  FMaster.setTimerType(Qt::PreciseTimer);
  QObject::connect(&FMaster, &QTimer::timeout, &FMaster, [this] { Fire(); });
}

int64_t QtTimerQueue::NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

QtTimerQueue::Key QtTimerQueue::Start(QtTimer& timer, int intervalMs) {
  const Key key{NowNs() + int64_t{intervalMs} * kNsPerMs, FStarts++};
  const bool first = FWaiting.empty() || key < FWaiting.begin()->first;
  FWaiting.emplace(key, &timer);
  if (first) Arm();
  return key;
}

void QtTimerQueue::Stop(const Key& key) {
  const auto it = FWaiting.find(key);
  if (it == FWaiting.end()) return;
  const bool first = it == FWaiting.begin();
  FWaiting.erase(it);
  if (first) Arm();
}

void QtTimerQueue::Fire() {
  const std::shared_ptr<QtTimerQueue> self = shared_from_this();
  const int64_t now = NowNs();
  const uint64_t startsBefore = FStarts;
  FFiring = true;
  // Ordered by deadline, then start: once the first wait is not due or began during this pass,
  // no wait that was due when the pass began is left.
  while (!FWaiting.empty()) {
    const auto it = FWaiting.begin();
    if (it->first.first > now || it->first.second >= startsBefore) break;
    QtTimer& timer = *it->second;
    FWaiting.erase(it);
    // Starts its next wait before the handler runs, which may stop or destroy the timer.
    timer.Fired();
    if (NowNs() - now > kPassBudgetNs) break;
  }
  FFiring = false;
  Arm();
}

void QtTimerQueue::Arm() {
  if (FFiring) return;  // the pass arms once it is over
  if (FWaiting.empty()) {
    FMaster.stop();
    return;
  }
  const int64_t wait = FWaiting.begin()->first.first - NowNs();
  // Rounded up: a precise QTimer never fires early, nor does any of ours.
  FMaster.start(wait <= 0 ? 0 : static_cast<int>((wait + kNsPerMs - 1) / kNsPerMs));
}

}  // namespace kalvoro
