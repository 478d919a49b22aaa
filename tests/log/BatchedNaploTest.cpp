// The batched writer against the writer that writes each line at once: for every sequence of
// lines the file, the records and the memo come out the same, in the same order, and the lines
// still queued when logging is switched off or the writer is destroyed are written then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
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

// One WriteLine, with the settings it is written under; the clock moves stepMs before it.
struct Line {
  std::string text;
  bool alsoToDB = false;
  bool convert = true;
  int stepMs = 7;
};

std::vector<Line> Numbered(int count) {
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back({"line " + std::to_string(i) + (i % 3 == 0 ? "\r\n\x01" : ""), i % 2 == 0,
                     i % 5 != 0, i % 4});
  }
  return lines;
}

enum class Outlets { kFile, kFileAndDB, kDBOnly, kUnopenableFileAndDB };
enum class End { kSwitchOff, kDestroy };

struct SequenceCase {
  const char* name;
  Outlets outlets;
  bool everythingToDB;
  bool logTime;
  std::vector<Line> lines;
  End end;
};

const SequenceCase kSequences[] = {
    {"OneLineToTheFile", Outlets::kFile, false, true, {{"hello"}}, End::kSwitchOff},
    {"ControlCharactersWithAndWithoutConversion",
     Outlets::kFile,
     false,
     true,
     {{"a\r\nb"}, {"a\r\nb", false, false}, {"\x01\x7f\xff"}},
     End::kDestroy},
    {"EveryLineIntoFileAndDataset", Outlets::kFileAndDB, true, true, Numbered(50), End::kSwitchOff},
    {"OnlyLinesAskedForReachTheDataset", Outlets::kFileAndDB, false, false, Numbered(50),
     End::kDestroy},
    {"DatasetWithoutFileGetsTheCallersText", Outlets::kDBOnly, true, true, Numbered(20),
     End::kSwitchOff},
    {"FileThatCannotBeOpened", Outlets::kUnopenableFileAndDB, true, true, Numbered(20),
     End::kDestroy},
    {"SeveralBatches", Outlets::kFileAndDB, true, true, Numbered(2500), End::kSwitchOff},
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.name;
}

// What one writer left behind.
struct Written {
  std::string file;
  std::vector<Record> records;
  std::vector<std::string> memo;
};

class BatchedNaploTest : public testing::TestWithParam<SequenceCase> {
 protected:
  Written Write(bool batched, const QString& name) {
    const SequenceCase& c = GetParam();
    const std::string file = c.outlets == Outlets::kDBOnly ? ""
                             : c.outlets == Outlets::kUnopenableFileAndDB
                                 ? dir_.filePath(QStringLiteral("blocker/naplo.log")).toStdString()
                                 : dir_.filePath(name + QStringLiteral(".log")).toStdString();
    const std::string db = dir_.filePath(name + QStringLiteral(".db")).toStdString();
    FakeLogClock clock{kStart};
    MemoryMemo memo;
    {
      TNaplo naplo{clock.Clock()};
      naplo.SetBatched(batched);
      naplo.SetLogFile(file);
      naplo.SetLogTime(c.logTime);
      naplo.SetLogMemo(&memo);
      if (c.outlets != Outlets::kFile) {
        naplo.DBNaplo().SetDataSet(TLogDataSet::SqliteFile(db));
        naplo.SetLogEvertythingToDB(c.everythingToDB);
      }
      naplo.SetLogging(true);
      for (const Line& line : c.lines) {
        clock.wallMs += line.stepMs;
        clock.tick += static_cast<uint32_t>(line.stepMs);
        naplo.SetConvertToPrintable(line.convert);
        naplo.WriteLine(line.text, line.alsoToDB);
      }
      if (c.end == End::kSwitchOff) {
        naplo.SetLogging(false);
        return {ReadBytes(file), Records(db), memo.Lines()};
      }
    }
    return {ReadBytes(file), Records(db), memo.Lines()};
  }

  static std::vector<Record> Records(const std::string& path) {
    std::vector<Record> records;
    {
      QSqlDatabase db =
          QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read"));
      db.setDatabaseName(QString::fromStdString(path));
      if (db.open()) records = MemoryDatabase::ReadRecords(db, QStringLiteral("Naplo"));
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read"));
    return records;
  }

  QTemporaryDir dir_;
};

TEST_P(BatchedNaploTest, WritesWhatTheImmediateWriterWrites) {
  // A regular file where the folder of the unopenable log should be.
  ASSERT_TRUE(QFile(dir_.filePath(QStringLiteral("blocker"))).open(QIODevice::WriteOnly));
  const Written immediate = Write(false, QStringLiteral("immediate"));
  const Written batched = Write(true, QStringLiteral("batched"));
  EXPECT_EQ(batched.file, immediate.file);
  EXPECT_EQ(batched.records, immediate.records);
  // The memo shows a line while the file is open; whether it opens, the writer thread finds out
  // only when it writes its first batch.
  if (GetParam().outlets != Outlets::kUnopenableFileAndDB) {
    EXPECT_EQ(batched.memo, immediate.memo);
  }
  // The sequence left a trace at all, so the comparison compared something.
  EXPECT_FALSE(immediate.file.empty() && immediate.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Sequences, BatchedNaploTest, testing::ValuesIn(kSequences),
                         [](const auto& param) { return std::string(param.param.name); });

// The file is shrunk after a batch that took it past its limit, keeping its last half limit.
TEST(BatchedNaplo, KeepsTheFileUnderItsLimitAndGoesOn) {
  QTemporaryDir dir;
  const std::string file = dir.filePath(QStringLiteral("naplo.log")).toStdString();
  TNaplo naplo;
  naplo.SetBatched(true);
  naplo.SetLogFile(file);
  naplo.SetLogTime(false);
  naplo.SetLogLimit(1000);
  naplo.SetLogging(true);
  std::string all;
  for (int i = 0; i < 300; ++i) {
    const std::string line = "line " + std::to_string(i);
    naplo.WriteLine(line, false);
    all += line + "\r\n";
  }
  naplo.Flush();
  // How the lines fell into batches depends on the machine; each shrink keeps the last 500
  // bytes and the batches after it add less than 500.
  const std::string kept = ReadBytes(file);
  EXPECT_GE(kept.size(), 500u);
  EXPECT_LE(kept.size(), 1000u);
  EXPECT_TRUE(all.ends_with(kept)) << kept;
  naplo.WriteLine("after", false);
  naplo.Flush();
  EXPECT_EQ(ReadBytes(file), kept + "after\r\n");
}

// While the file cannot be written (another writer holds it for shrinking), WriteLine still
// returns at once; the lines that do not fit in the queue are dropped, and the next line that
// fits is preceded by one that counts them.
TEST(BatchedNaplo, DropsWhatTheQueueCannotHoldAndSaysHowMany) {
  QTemporaryDir dir;
  const std::string file = dir.filePath(QStringLiteral("naplo.log")).toStdString();
  const int blocker = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(blocker, 0);
  ASSERT_EQ(::flock(blocker, LOCK_EX), 0);
  const std::string big(64 * 1024, 'x');
  constexpr int kBig = 300;  // more than the queue holds
  {
    TNaplo naplo;
    naplo.SetBatched(true);
    naplo.SetLogFile(file);
    naplo.SetLogTime(false);
    naplo.SetLogLimit(100000000);
    naplo.SetLogging(true);
    for (int i = 0; i < kBig; ++i) naplo.WriteLine(std::to_string(i) + big, false);
    ::flock(blocker, LOCK_UN);
    naplo.WriteLine("last", false);
  }
  ::close(blocker);
  const std::string bytes = ReadBytes(file);
  // Every line is in the file or counted by a note; a note comes before the line whose push
  // found room again, and the last line is the last.
  int written = 0;
  for (size_t at = 0; (at = bytes.find(big + "\r\n", at)) != std::string::npos; at += big.size()) {
    ++written;
  }
  const std::string note = " log lines dropped: the disk did not keep up.\r\n";
  int counted = 0;
  for (size_t at = 0; (at = bytes.find(note, at)) != std::string::npos; at += note.size()) {
    const size_t start = bytes.rfind('\n', at) + 1;
    counted += std::stoi(bytes.substr(start, at - start));
  }
  ASSERT_GT(written, 0);
  EXPECT_LT(written, kBig) << "the queue held every line: the test blocked nothing";
  EXPECT_EQ(written + counted, kBig);
  EXPECT_TRUE(bytes.ends_with("\r\nlast\r\n"));
}

}  // namespace
}  // namespace kalvoro
