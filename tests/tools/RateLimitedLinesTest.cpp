#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RateLimitedLines.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro::krt {
namespace {

class RateLimitedLinesTest : public testing::Test {
 protected:
  // line at ms from now
  void At(int ms, int kind, const std::string& line) {
    sim_.Post([this, kind, line] { lines_.Add(kind, line); }, ms);
  }
  std::vector<std::string> Take() { return std::exchange(written_, {}); }

  SimPlatform sim_;
  std::vector<std::string> written_;
  RateLimitedLines lines_{sim_, [this](const std::string& line) { written_.push_back(line); }};
};

TEST_F(RateLimitedLinesTest, AKindWritesAtMostOneLineASecondAndCountsTheRest) {
  At(0, 0, "a1");
  At(10, 0, "a2");
  At(20, 1, "b1");  // another kind has a second of its own
  At(30, 0, "a3");
  At(40, 0, "a4");
  sim_.Advance(999);
  EXPECT_EQ(Take(), (std::vector<std::string>{"a1", "b1"}));
  sim_.Advance(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"a4 (and 2 more left out)"}));

  // The line held back starts the kind's next second.
  At(500, 0, "a5");
  sim_.Advance(999);
  EXPECT_EQ(Take(), std::vector<std::string>{});
  sim_.Advance(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"a5"});

  // A second after the last line, the next one goes out at once.
  At(1000, 0, "a6");
  sim_.Advance(1000);
  EXPECT_EQ(Take(), std::vector<std::string>{"a6"});
}

TEST_F(RateLimitedLinesTest, NothingRunsWhileNoLineIsHeldBack) {
  At(0, 0, "a1");
  At(10, 0, "a2");
  sim_.Advance(1000);
  EXPECT_EQ(Take(), (std::vector<std::string>{"a1", "a2"}));
  const uint64_t woken = sim_.EntriesRun();
  sim_.Advance(3600 * 1000);
  EXPECT_EQ(sim_.EntriesRun(), woken);
}

}  // namespace
}  // namespace kalvoro::krt
