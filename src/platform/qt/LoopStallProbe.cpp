/*
 * Measures event loop stalls by reading two clocks at each firing of a 1 ms timer and comparing
 * them with the previous firing. Tick keeps the totals and Report only formats them, so the thread
 * that makes the probe must run an event loop for gaps to be counted.
 */
#include "platform/qt/LoopStallProbe.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvoro {

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

}  // namespace

std::unique_ptr<LoopStallProbe> LoopStallProbe::FromEnvironment() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr || std::strcmp(value, "1") != 0) return nullptr;
  return std::make_unique<LoopStallProbe>();
}

LoopStallProbe::LoopStallProbe() {
  FTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Tick(); });
  FTimer.start(1);
}

void LoopStallProbe::Tick() {
  const int64_t now = ClockNs(CLOCK_MONOTONIC);
  const int64_t cpu = ClockNs(CLOCK_THREAD_CPUTIME_ID);
  // The first firing only sets the mark: before it the loop may not have run yet.
  if (FLastNs >= 0) {
    const int64_t gap = now - FLastNs;
    ++FTicks;
    FStalls += gap > kStallNs;
    if (gap > FLongestNs) {
      FLongestNs = gap;
      // Belongs to the longest gap and is not the largest CPU use seen: a 30 ms gap with 2 ms of
      // CPU replaces a 25 ms gap with 24 ms.
      FLongestCpuNs = cpu - FLastCpuNs;
    }
  }
  FLastNs = now;
  FLastCpuNs = cpu;
}

std::string LoopStallProbe::Report() const {
  char line[160];
  // Until the second firing the measured figures are all zero.
  std::snprintf(line, sizeof line,
                "loop stalls: longest gap %.3f ms (CPU %.3f ms), %lld gaps over %d ms, %lld "
                "passes timed",
                Ms(FLongestNs), Ms(FLongestCpuNs), static_cast<long long>(FStalls),
                static_cast<int>(kStallNs / 1'000'000), static_cast<long long>(FTicks));
  return line;
}

}  // namespace kalvoro
