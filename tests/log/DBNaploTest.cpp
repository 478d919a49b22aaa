/*
 * Checks the logger that stores records in an SQLite table through Qt: field values and defaults,
 * the level limit, the cap on the number of records, and datasets that cannot be used. The
 * fixture's tests hand the logger a connection by name and read the table back through that same
 * connection. The file tests let the logger open a path itself and inspect the result through a
 * second connection. Time comes from a fake clock, so dates and times can be compared exactly.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "log/DBNaplo.h"

namespace kalvoro {
namespace {

using testing_log::FakeLogClock;
using testing_log::kStart;
using testing_log::MemoryDatabase;
using testing_log::Record;

// The date and time a record gets while the fake clock still stands at kStart.
const std::string kDate = "2024-03-15";
const std::string kTime = "13:45:30.123";

class DBNaploTest : public testing::Test {
 protected:
  DBNaploTest() { dbNaplo.SetDataSet(TLogDataSet::Connection(db.Name())); }

  // Gives -1 when the query fails, for instance because the table does not exist yet, which keeps
  // that apart from an empty table's 0.
  long long Count() const {
    QSqlQuery q(db.Db());
    return q.exec(QStringLiteral("SELECT count(*) FROM Naplo")) && q.next()
               ? q.value(0).toLongLong()
               : -1;
  }

  MemoryDatabase db;
  FakeLogClock clock{kStart};
  // Declared last, so it is built after the database and clock it uses and destroyed before them.
  TDBNaplo dbNaplo{clock.Clock().Now};
};

TEST_F(DBNaploTest, WritesFieldsAndDefaults) {
  dbNaplo.WriteRecord("hello", std::string("Port1"), 5);
  clock.base = EncodeDateTime({2009, 1, 2, 3, 4, 5, 6}).value();
  // No source is stored as "Default" and level -1 as 1. The changed clock shows that the time is
  // read for each record, not once at construction.
  dbNaplo.WriteRecord("world", std::nullopt, -1);
  EXPECT_EQ(db.Records(), (std::vector<Record>{
                              {kDate, kTime, "Port1", 5, "hello"},
                              {"2009-01-02", "03:04:05.006", "Default", 1, "world"},
                          }));
}

TEST_F(DBNaploTest, LevelsAboveTheLimitAreNotWritten) {
  struct LevelCase {
    int level;
    bool written;
  };
  // The limit of 20 is inclusive. -1 asks for the default level and so passes.
  const LevelCase cases[] = {{21, false}, {20, true}, {0, true}, {-1, true}, {1000, false}};
  long long expected = 0;
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    dbNaplo.WriteRecord("x", std::nullopt, c.level);
    expected += c.written ? 1 : 0;
    // The first case writes nothing, so the table may be missing and Count() may give -1; max
    // turns that into 0.
    EXPECT_EQ(std::max(Count(), 0LL), expected);
  }
}

TEST_F(DBNaploTest, TextsAreStoredVerbatim) {
  std::string everyByte;
  // Includes the zero byte and bytes from 0x80 up, which are not valid UTF-8 in this order.
  // Storage that stops at a zero or replaces bad sequences would fail the comparison.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::vector<std::string> texts = {
      "it's \"quoted\"",
      "x'); DROP TABLE Naplo; --",
      "SELECT * FROM Naplo WHERE 1=1 OR ''=''",
      "%1 ? :name @p $1",
      everyByte,
  };
  std::vector<Record> expected;
  for (const std::string& text : texts) {
    dbNaplo.WriteRecord(text, std::string("O'Brien\"; DELETE FROM Naplo"), 2);
    expected.push_back({kDate, kTime, "O'Brien\"; DELETE FROM Naplo", 2, text});
  }
  EXPECT_EQ(db.Records(), expected);
}

TEST_F(DBNaploTest, RecordBeyondMaxRecordsRemovesTheFirst) {
  ASSERT_EQ(dbNaplo.MaxRecords(), 10000);
  // Written through the logger so that the table exists before the plain INSERTs below.
  dbNaplo.WriteRecord("first", std::nullopt, -1);
  // Filling up through SQL keeps the test fast; the logger sees the same table.
  QSqlDatabase sql = db.Db();
  ASSERT_TRUE(sql.transaction());
  QSqlQuery fill(sql);
  ASSERT_TRUE(fill.prepare(QStringLiteral("INSERT INTO Naplo (Szoveg) VALUES (?)")));
  // 1 + 9998 makes 9999 rows, so the next record just reaches the cap and the one after it pushes
  // out "first".
  for (int i = 0; i < 9998; ++i) {
    fill.addBindValue(QStringLiteral("filler"));
    ASSERT_TRUE(fill.exec());
  }
  ASSERT_TRUE(sql.commit());

  dbNaplo.WriteRecord("10000th", std::nullopt, -1);
  EXPECT_EQ(Count(), 10000);
  EXPECT_EQ(db.Records().front().szoveg, "first");

  dbNaplo.WriteRecord("10001st", std::nullopt, -1);
  const std::vector<Record> rows = db.Records();
  EXPECT_EQ(rows.size(), 10000u);
  EXPECT_EQ(rows.front().szoveg, "filler");
  EXPECT_EQ(rows.back().szoveg, "10001st");
}

class DBNaploAtTheCap : public DBNaploTest {
 protected:
  // Leaves the given number of rows in all: "first", then "filler 1" up to "filler rows-1". A
  // failed ASSERT here returns from Fill only, not from the test that called it.
  void Fill(int rows) {
    dbNaplo.WriteRecord("first", std::nullopt, -1);
    QSqlDatabase sql = db.Db();
    ASSERT_TRUE(sql.transaction());
    QSqlQuery fill(sql);
    ASSERT_TRUE(fill.prepare(QStringLiteral("INSERT INTO Naplo (Szoveg) VALUES (?)")));
    for (int i = 1; i < rows; ++i) {
      fill.addBindValue(QStringLiteral("filler %1").arg(i));
      ASSERT_TRUE(fill.exec());
    }
    ASSERT_TRUE(sql.commit());
  }
};

TEST_F(DBNaploAtTheCap, ATableAboveTheCapIsBroughtBackToIt) {
  Fill(10040);  // as a crash between a record and its trimming left it
  dbNaplo.WriteRecord("next", std::nullopt, -1);
  const std::vector<Record> rows = db.Records();
  // 10040 + 1 rows are 41 too many: "first" and fillers 1 to 40 go, all in one write.
  ASSERT_EQ(rows.size(), 10000u);
  EXPECT_EQ(rows.front().szoveg, "filler 41");
  EXPECT_EQ(rows.back().szoveg, "next");
}

TEST_F(DBNaploAtTheCap, ARecordThatCannotBeTrimmedIsNotKept) {
  Fill(10000);
  // The trigger aborts each DELETE, so the insert can succeed but the trimming cannot.
  ASSERT_TRUE(
      QSqlQuery(db.Db()).exec(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON Naplo "
                                             "BEGIN SELECT RAISE(ABORT, 'kept'); END")));
  dbNaplo.WriteRecord("over the cap", std::nullopt, -1);
  // The new record has to disappear along with the failed trimming, or the table would grow past
  // its cap.
  EXPECT_EQ(Count(), 10000);
  EXPECT_EQ(db.Records().back().szoveg, "filler 9999");

  ASSERT_TRUE(QSqlQuery(db.Db()).exec(QStringLiteral("DROP TRIGGER no_delete")));
  // The earlier failure must not block later writes: this one is added and the oldest row removed,
  // leaving 10000.
  dbNaplo.WriteRecord("trimmed", std::nullopt, -1);
  EXPECT_EQ(Count(), 10000);
  EXPECT_EQ(db.Records().back().szoveg, "trimmed");
}

TEST_F(DBNaploTest, NoRecordsWithoutAUsableDataset) {
  dbNaplo.SetDataSet(std::nullopt);
  dbNaplo.WriteRecord("cleared", std::nullopt, -1);
  EXPECT_TRUE(db.Db().tables().isEmpty());

  // A table the host made without the log's fields refuses the record.
  QSqlQuery(db.Db()).exec(
      QStringLiteral("CREATE TABLE Naplo (id INTEGER PRIMARY KEY, Datum TEXT)"));
  dbNaplo.SetDataSet(TLogDataSet::Connection(db.Name()));
  dbNaplo.WriteRecord("missing fields", std::nullopt, -1);
  // 0 rather than -1: the host's table is still there and readable, just without a record.
  EXPECT_EQ(Count(), 0);

  db.Db().close();
  EXPECT_NO_THROW(dbNaplo.WriteRecord("closed", std::nullopt, -1));
  dbNaplo.SetDataSet(TLogDataSet::Connection("no such connection"));
  EXPECT_NO_THROW(dbNaplo.WriteRecord("unknown", std::nullopt, -1));
}

TEST(DBNaploFile, SqliteFileRunsInWalModeAndCreatesItsTable) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("naplo.db"));
  FakeLogClock clock{kStart};
  {
    TDBNaplo dbNaplo{clock.Clock().Now};
    dbNaplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString(), "Esemenyek"));
    dbNaplo.WriteRecord("one", std::string("Kalvoro"), 3);
    dbNaplo.WriteRecord("two", std::nullopt, -1);
  }
  {
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "reader");
    reader.setDatabaseName(path);
    ASSERT_TRUE(reader.open());
    // SQLite keeps WAL mode in the database file, so a new connection sees what the logger set.
    QSqlQuery mode(reader);
    ASSERT_TRUE(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
    EXPECT_EQ(mode.value(0).toString(), QStringLiteral("wal"));
    EXPECT_EQ(MemoryDatabase::ReadRecords(reader, QStringLiteral("Esemenyek")),
              (std::vector<Record>{{kDate, kTime, "Kalvoro", 3, "one"},
                                   {kDate, kTime, "Default", 1, "two"}}));
  }
  // Qt wants no QSqlDatabase or QSqlQuery still using a connection when it is removed, hence the
  // block that ends above.
  QSqlDatabase::removeDatabase(QStringLiteral("reader"));
}

TEST(DBNaploFile, SaysWhyRecordsCannotBeWrittenAndWritesNoneWhenAsked) {
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text\n");
  }
  const QString good = dir.filePath(QStringLiteral("good.db"));
  // One path where a database can be created, then a file that is not a database, a directory, and
  // a path below a regular file.
  const struct {
    QString path;
    bool writable;
  } cases[] = {
      {good, true},
      {text, false},
      {dir.path(), false},
      {text + QStringLiteral("/under.db"), false},
  };
  FakeLogClock clock{kStart};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TDBNaplo dbNaplo{clock.Clock().Now};
    EXPECT_NE(dbNaplo.WriteProblem(), "") << "no dataset";
    dbNaplo.SetDataSet(TLogDataSet::SqliteFile(c.path.toStdString()));
    // An empty answer means records can be written; otherwise the text gives the reason.
    EXPECT_EQ(dbNaplo.WriteProblem().empty(), c.writable) << dbNaplo.WriteProblem();
  }
  {
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "probed");
    reader.setDatabaseName(good);
    ASSERT_TRUE(reader.open());
    // Asking about the good path must not leave a trial record in it.
    EXPECT_EQ(MemoryDatabase::ReadRecords(reader, QStringLiteral("Naplo")), std::vector<Record>{});
  }
  QSqlDatabase::removeDatabase(QStringLiteral("probed"));
}

}  // namespace
}  // namespace kalvoro
