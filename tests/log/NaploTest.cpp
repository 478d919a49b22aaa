/*
 * Writes lines through a TNaplo into a temporary directory, a MemoryMemo and an in-memory
 * database, then compares the exact bytes, memo lines and rows that result. The fixture sets file
 * and memo and turns logging on, so a test changes only what it is about. Time comes from a fake
 * clock that moves when a test moves it, which makes each stamp predictable. In the file a line
 * ends in CR LF, while the memo gets it without that ending. The tests also cover shrinking at the
 * size limit, files that cannot be opened, and a file shared with another writer or process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "log/LogMemo.h"
#include "log/Naplo.h"

namespace kalvoro {
namespace {

using testing_log::FakeLogClock;
using testing_log::kStart;
using testing_log::MemoryDatabase;
using testing_log::ReadBytes;
using testing_log::Record;

// kStart as the writer stamps it, with a two-digit year. The blank at the end is part of the
// stamp, and the tests add another before the text, so two blanks separate them.
const std::string kStamp = "24.03.15 13:45:30.123 ";

class NaploTest : public testing::Test {
 protected:
  NaploTest() {
    naplo.SetLogFile(Path("naplo.log"));
    naplo.SetLogMemo(&memo);
    naplo.SetLogging(true);
  }

  std::string Path(const QString& name) const { return dir.filePath(name).toStdString(); }
  std::string LogBytes() const { return ReadBytes(naplo.LogFile()); }

  // The order of the members matters: naplo is destroyed first, while the directory, the clock its
  // callbacks point into and the memo it was given still exist.
  QTemporaryDir dir;
  FakeLogClock clock{kStart};
  MemoryMemo memo;
  TNaplo naplo{clock.Clock()};
};

TEST_F(NaploTest, StampedLineGoesToFileAndMemo) {
  naplo.WriteLine("hello", false);
  EXPECT_EQ(LogBytes(), kStamp + " hello\r\n");
  EXPECT_EQ(memo.Lines(), std::vector<std::string>{kStamp + " hello"});
}

TEST_F(NaploTest, StampFieldsAreZeroPadded) {
  // The clock's callbacks read base at each call, so a change after the writer was built still
  // counts for its first line.
  clock.base = EncodeDateTime({2009, 1, 2, 3, 4, 5, 6}).value();
  naplo.WriteLine("x", false);
  EXPECT_EQ(LogBytes(), "09.01.02 03:04:05.006  x\r\n");
}

struct LineCase {
  const char* name;
  bool logTime;
  bool convert;
  // A std::string made with an explicit length, because one case contains a NUL that would end a
  // plain C string early.
  std::string text;
  std::string line;  // as the file gets it
};

TEST_F(NaploTest, LineForms) {
  const LineCase cases[] = {
      {"stamp and printable", true, true, "A\r\nB", kStamp + " A#13#10B\r\n"},
      {"no stamp: no leading blanks", false, true, "A\r\nB", "A#13#10B\r\n"},
      {"unconverted keeps CR LF inside", false, false, "A\r\nB", "A\r\nB\r\n"},
      {"bytes pass unchanged", false, true, std::string("\x7f\x80\xff\0", 4), "\x7f\x80\xff#0\r\n"},
      {"empty text", false, true, "", "\r\n"},
  };
  // The cases share one growing file, so the expected content is the sum of the lines up to the
  // current case.
  std::string expected;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    naplo.SetLogTime(c.logTime);
    naplo.SetConvertToPrintable(c.convert);
    naplo.WriteLine(c.text, false);
    expected += c.line;
    EXPECT_EQ(LogBytes(), expected);
    EXPECT_EQ(memo.Lines().back(), c.line.substr(0, c.line.size() - 2));
  }
}

// Both ways into the dataset are switched on, the flag for everything and the argument of
// WriteLine, yet with logging off not even the table is created.
TEST_F(NaploTest, LoggingOffWritesNothingAnywhere) {
  MemoryDatabase db;
  naplo.DBNaplo().SetDataSet(TLogDataSet::Connection(db.Name()));
  naplo.SetLogEvertythingToDB(true);
  naplo.SetLogging(false);

  naplo.WriteLine("quiet", true);

  EXPECT_FALSE(QFile::exists(QString::fromStdString(naplo.LogFile())));
  EXPECT_TRUE(memo.Lines().empty());
  EXPECT_TRUE(db.Db().tables().isEmpty());
}

TEST_F(NaploTest, ShrinkingKeepsLastHalfLimitAndAppendingGoesOn) {
  naplo.SetLogTime(false);
  naplo.SetLogLimit(1000);
  std::string written;
  // A line is 99 characters plus CR LF. Nine lines make 909 bytes, within the limit of 1000; the
  // tenth makes 1010, and the last 500 are kept. The cut is by bytes and not by lines: it falls at
  // offset 510, five bytes into the sixth line.
  for (char c = 'a'; c < 'a' + 10; ++c) {  // 101 bytes a line
    const std::string text = c + std::string(97, '-') + c;
    naplo.WriteLine(text, false);
    written += text + "\r\n";
    if (c == 'a' + 8) {
      ASSERT_EQ(LogBytes(), written) << "909 bytes are within the limit";
    }
  }
  ASSERT_EQ(written.size(), 1010u);
  EXPECT_EQ(LogBytes(), written.substr(1010 - 500));

  naplo.WriteLine("after", false);
  EXPECT_EQ(LogBytes(), written.substr(1010 - 500) + "after\r\n");
  EXPECT_TRUE(naplo.Logging());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(naplo.LogFile() + ".tmp")));
  // Shrinking touches only the file; the memo still holds the ten lines and the one after them.
  EXPECT_EQ(memo.Lines().size(), 11u);
}

TEST_F(NaploTest, FailedShrinkingLeavesLoggingOff) {
  naplo.SetLogTime(false);
  naplo.SetLogLimit(10);
  // A directory that is not empty takes the place of the temporary file, so the shrinking cannot
  // put a file there.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromStdString(naplo.LogFile() + ".tmp/blocked")));

  // With CR LF this is 14 bytes, over the limit of 10. The line reaches the file before the
  // shrinking is tried, so it stays there whole when that fails.
  naplo.WriteLine("twelve bytes", false);

  EXPECT_FALSE(naplo.Logging());
  EXPECT_EQ(LogBytes(), "twelve bytes\r\n");
  naplo.WriteLine("not written", false);
  EXPECT_EQ(LogBytes(), "twelve bytes\r\n");
}

TEST_F(NaploTest, UnopenableFileIsRetriedAtTheNextLine) {
  // Root opens anything, so a path under a regular file stands for a file that
  // cannot be created.
  QFile blocker(dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  naplo.SetLogFile(Path("blocker/naplo.log"));
  naplo.SetLogTime(false);

  naplo.WriteLine("lost", false);
  EXPECT_TRUE(memo.Lines().empty()) << "the memo stays silent while the file cannot be opened";

  // With a directory in place of the blocking file the same path becomes usable, and the next line
  // opens it without any further call on the writer.
  ASSERT_TRUE(blocker.remove());
  ASSERT_TRUE(QDir(dir.path()).mkdir("blocker"));
  naplo.WriteLine("kept", false);
  EXPECT_EQ(LogBytes(), "kept\r\n");
  EXPECT_EQ(memo.Lines(), std::vector<std::string>{"kept"});
}

TEST_F(NaploTest, AnotherProcessReadsTheOpenFile) {
  naplo.SetLogTime(false);
  naplo.WriteLine("one", false);
  naplo.WriteLine("two", false);

  // The writer still has the file open here. A separate process sees only what has left this
  // process, so a line kept back in a buffer would be missing from the output.
  QProcess cat;
  cat.start(QStringLiteral("cat"), {QString::fromStdString(naplo.LogFile())});
  ASSERT_TRUE(cat.waitForFinished(10000));
  EXPECT_EQ(cat.exitCode(), 0);
  EXPECT_EQ(cat.readAllStandardOutput().toStdString(), "one\r\ntwo\r\n");

  naplo.WriteLine("three", false);
  EXPECT_EQ(LogBytes(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(NaploTest, WritersSharingAFileAppendAndFollowShrinking) {
  naplo.SetLogTime(false);
  FakeLogClock otherClock{kStart};
  TNaplo other{otherClock.Clock()};
  other.SetLogFile(naplo.LogFile());
  other.SetLogTime(false);
  other.SetLogging(true);

  naplo.WriteLine("a1", false);
  other.WriteLine("b1", false);
  naplo.WriteLine("a2", false);
  EXPECT_EQ(LogBytes(), "a1\r\nb1\r\na2\r\n") << "each write lands at the current end";

  // Only this writer gets the limit. The file holds 12 bytes; a3 brings it to exactly 16, which is
  // still allowed, and a4 to 20, which is not.
  naplo.SetLogLimit(16);
  naplo.WriteLine("a3", false);
  naplo.WriteLine("a4", false);  // 20 bytes: keeps the last 8
  ASSERT_EQ(LogBytes(), "a3\r\na4\r\n");
  other.WriteLine("b2", false);
  EXPECT_EQ(LogBytes(), "a3\r\na4\r\nb2\r\n") << "the other writer reopened the shrunk file";
}

struct StampStep {
  const char* name;
  int64_t wallMs;  // after 13:45:30.000
  uint32_t tick;
  const char* time;
};

// The steps build on each other, since each resynchronisation sets the wall time and tick that
// later stamps count from. Step five resynchronises at 1995 ms and tick 12001. Step six has the
// same tick and a wall clock 120 ms ahead, so the stamp stays at 31.995; one more millisecond of
// drift makes the wall clock win. In the last step the ticks from 0xFFFFFFF0 to 0x10 are 32 in
// unsigned arithmetic, which gives 35.032.
TEST_F(NaploTest, StampsRunOnTheTickCounterBetweenResynchronisations) {
  clock.base = EncodeDateTime({2024, 3, 15, 13, 45, 30, 0}).value();
  const StampStep steps[] = {
      {"first line takes the wall clock", 0, 10000, "13:45:30.000"},
      {"same wall reading, ticks apart", 0, 10007, "13:45:30.007"},
      {"coarse wall clock moved, tick rules", 10, 10013, "13:45:30.013"},
      {"exactly 2000 ms after resync", 1990, 12000, "13:45:32.000"},
      {"more than 2000 ms: wall clock", 1995, 12001, "13:45:31.995"},
      {"exactly 120 ms drift: interpolated", 2115, 12001, "13:45:31.995"},
      {"121 ms drift: wall clock", 2116, 12001, "13:45:32.116"},
      {"wall clock set back: wall clock", 1000, 12002, "13:45:31.000"},
      {"far tick: wall clock", 5000, 0xFFFFFFF0u, "13:45:35.000"},
      {"tick counter wraps", 5000, 0x10u, "13:45:35.032"},
  };
  for (const StampStep& s : steps) {
    SCOPED_TRACE(s.name);
    clock.wallMs = s.wallMs;
    clock.tick = s.tick;
    naplo.WriteLine("x", false);
    EXPECT_EQ(memo.Lines().back(), std::string("24.03.15 ") + s.time + "  x");
  }
}

// A writer that has been writing to its file records the full stamped line, with the closing CR LF
// as two blanks. The second writer, which is given no file here, records the caller's text without
// a stamp, and the CR LF inside it becomes two blanks instead of #13#10.
TEST_F(NaploTest, DatasetGetsTheStampedLineOrTheCallersText) {
  MemoryDatabase db;
  naplo.DBNaplo().SetDataSet(TLogDataSet::Connection(db.Name()));
  const std::string date = "2024-03-15", time = "13:45:30.123";

  naplo.WriteLine("only file", false);
  naplo.WriteLine("A\r\nB", true);
  naplo.SetLogFile("");
  naplo.SetLogEvertythingToDB(true);
  naplo.WriteLine("still open", false);

  FakeLogClock otherClock{kStart};
  TNaplo fileless{otherClock.Clock()};
  fileless.DBNaplo().SetDataSet(TLogDataSet::Connection(db.Name()));
  fileless.SetLogging(true);
  fileless.SetLogEvertythingToDB(true);
  fileless.WriteLine("A\r\nB", false);

  EXPECT_EQ(db.Records(), (std::vector<Record>{
                              {date, time, "Default", 1, kStamp + " A#13#10B  "},
                              {date, time, "Default", 1, kStamp + " still open  "},
                              {date, time, "Default", 1, "A  B"},
                          }));
}

}  // namespace
}  // namespace kalvoro
