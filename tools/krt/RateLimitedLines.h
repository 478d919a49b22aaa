#pragma once

// Lines of a few kinds, each kind at most one line a second: the first line of a kind goes out at
// once; those that follow within the second are held back, and when the second is over the last
// of them goes out with the number of the others left out ("… (and 41 more left out)"), which
// starts the kind's next second. Time comes from the platform, and a timer runs only while a
// kind holds lines back.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kalvoro::krt {

class RateLimitedLines {
 public:
  static constexpr int kPeriodMs = 1000;

  RateLimitedLines(Platform& platform, std::function<void(const std::string&)> write);
  ~RateLimitedLines();
  RateLimitedLines(const RateLimitedLines&) = delete;
  RateLimitedLines& operator=(const RateLimitedLines&) = delete;

  void Add(int kind, const std::string& line);

 private:
  struct Kind {
    uint32_t writtenMs = 0;        // when its last line went out
    std::string held;              // the last line held back
    uint64_t heldCount = 0;        // lines held back since then
    std::unique_ptr<Timer> timer;  // made when it first holds a line back
  };

  void Flush(Kind& kind);

  Platform& FPlatform;
  std::function<void(const std::string&)> FWrite;
  std::map<int, Kind> FKinds;
};

}  // namespace kalvoro::krt
