#pragma once

// How long the event loop of the calling thread goes without a pass, for benchmarks: a 1 ms
// timer that keeps the longest gap between two of its firings, and the CPU time the thread
// used within that gap (near the gap: one long pass at work; near zero: the thread was not
// given the processor). Made only when the environment asks for it, so that a program that
// does not measure wakes for nothing.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

namespace kalvoro {

class LoopStallProbe {
 public:
  static constexpr char kVariable[] = "KALVORO_LOOP_STALLS";
  static constexpr int64_t kStallNs = 20'000'000;

  // A running probe when KALVORO_LOOP_STALLS is 1; nullptr (no timer at all) otherwise.
  static std::unique_ptr<LoopStallProbe> FromEnvironment();

  LoopStallProbe();
  LoopStallProbe(const LoopStallProbe&) = delete;
  LoopStallProbe& operator=(const LoopStallProbe&) = delete;

  // One line: "loop stalls: longest gap 12.345 ms (CPU 11.002 ms), 3 gaps over 20 ms, 5012
  // passes timed".
  std::string Report() const;

 private:
  void Tick();

  QTimer FTimer;
  int64_t FLastNs = -1;  // monotonic clock at the previous firing
  int64_t FLastCpuNs = 0;
  int64_t FLongestNs = 0;
  int64_t FLongestCpuNs = 0;
  int64_t FStalls = 0;
  int64_t FTicks = 0;
};

}  // namespace kalvoro
