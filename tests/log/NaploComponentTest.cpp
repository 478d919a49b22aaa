/*
 * Drives a TNaploComponent and looks at the writer behind it through Naplo(), to show that the
 * component's properties, level names and dataset act on that writer. Nothing here waits for a
 * separate apply step: a setter is called and the writer is read, or made to write, straight
 * after. The last test covers the end of the component's life, when release listeners run before
 * the writer goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "log/NaploComponent.h"

namespace kalvoro {
namespace {

using testing_log::MemoryDatabase;

// The writer starts at threshold 100, which reads as LogEverything, although writing LogEverything
// stores 99; reading a level and setting it again can therefore change the threshold.
TEST(NaploComponent, Defaults) {
  TNaploComponent component;
  EXPECT_FALSE(component.Logging());
  EXPECT_TRUE(component.LogTime());
  EXPECT_TRUE(component.ConvertToPrintable());
  EXPECT_FALSE(component.LogEvertythingToDB());
  EXPECT_EQ(component.LogFile(), "./Vintu.log");
  EXPECT_EQ(component.LogLimit(), 10000000);
  EXPECT_EQ(component.LogLevel(), LogEverything);
  EXPECT_EQ(component.Naplo().LogLevel(), 100);
  EXPECT_EQ(component.LogMemo(), nullptr);
  EXPECT_FALSE(component.DataSet().has_value());
}

// Thresholds the writer may hold and the level each reads as; the rows marked
// written are what writing that level stores.
struct LevelRow {
  int32_t threshold;
  TLogLevel level;
  bool written;
};

// The rows probe both ends of the ranges: up to 1 reads as errors only, 2 to 4 as warnings, 5 to 8
// as notes, and 9 or more as everything.
const LevelRow kLevelRows[] = {
    {-5, LogErrorsOnly, false},   {1, LogErrorsOnly, true},   {2, LogFromWarningsUp, false},
    {4, LogFromWarningsUp, true}, {5, LogFromNotesUp, false}, {8, LogFromNotesUp, true},
    {9, LogEverything, false},    {99, LogEverything, true},  {100, LogEverything, false},
};

TEST(NaploComponent, LogLevelMapsToThresholds) {
  TNaploComponent component;
  for (const LevelRow& row : kLevelRows) {
    SCOPED_TRACE(row.threshold);
    component.Naplo().SetLogLevel(row.threshold);
    EXPECT_EQ(component.LogLevel(), row.level);
    // Only a written threshold survives the round trip: 2 reads as LogFromWarningsUp, but setting
    // that level would store 4.
    if (row.written) {
      component.SetLogLevel(row.level);
      EXPECT_EQ(component.Naplo().LogLevel(), row.threshold);
      EXPECT_EQ(component.LogLevel(), row.level);
    }
  }
}

// Each value set here differs from its default, so a setter that failed to reach the writer would
// show.
TEST(NaploComponent, PropertiesReachTheWriter) {
  TNaploComponent component;
  MemoryMemo memo;
  component.SetConvertToPrintable(false);
  component.SetLogging(true);
  component.SetLogTime(false);
  component.SetLogEvertythingToDB(true);
  component.SetLogFile("other.log");
  component.SetLogLimit(1234);
  component.SetLogMemo(&memo);

  const TNaplo& naplo = component.Naplo();
  EXPECT_FALSE(naplo.ConvertToPrintable());
  EXPECT_TRUE(naplo.Logging());
  EXPECT_FALSE(naplo.LogTime());
  EXPECT_TRUE(naplo.LogEvertythingToDB());
  EXPECT_EQ(naplo.LogFile(), "other.log");
  EXPECT_EQ(naplo.LogLimit(), 1234);
  EXPECT_EQ(naplo.LogMemo(), &memo);
}

TEST(NaploComponent, DataSetTakesEffectAtOnceAndClearingStopsRecords) {
  MemoryDatabase db;
  TNaploComponent component;
  component.SetLogFile("");
  component.SetLogging(true);

  component.SetDataSet(TLogDataSet::Connection(db.Name()));
  EXPECT_EQ(component.Naplo().DBNaplo().DataSet(), TLogDataSet::Connection(db.Name()));
  component.Naplo().WriteLine("recorded", true);
  component.SetDataSet(std::nullopt);
  component.Naplo().WriteLine("dropped", true);

  const auto records = db.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].szoveg, "recorded");
}

TEST(NaploComponent, ReleaseListenersHearOfDestructionWhileTheWriterLives) {
  auto component = std::make_unique<TNaploComponent>();
  MemoryMemo memo;
  component->SetLogFile("");
  component->SetLogMemo(&memo);
  // unique_ptr::reset clears its pointer before it deletes, so a listener needs this raw pointer
  // to reach the component during destruction.
  TNaploComponent* raw = component.get();
  std::vector<std::string> heard;
  TNaplo* held = &component->Naplo();
  component->AddReleaseListener([&] {
    heard.push_back("first");
    held->SetLogging(true);  // the writer is still there
    held = nullptr;
  });
  const int removed = component->AddReleaseListener([&] { heard.push_back("removed"); });
  const int second = component->AddReleaseListener([&] {
    heard.push_back("second");
    raw->RemoveReleaseListener(removed);
  });
  EXPECT_NE(removed, second);
  component->RemoveReleaseListener(removed);

  // The reset must come before the end of the test, because the locals captured by the listeners
  // are declared after component and would otherwise be destroyed first.
  component.reset();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(held, nullptr);
}

}  // namespace
}  // namespace kalvoro
