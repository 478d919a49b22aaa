// The history file: what goes in comes out, old records go, the schema is brought forward or
// refused, and the writer follows its path when the file was moved.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <atomic>

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"

namespace kalvoro {
namespace {

constexpr double kNow = 1.8e9;
constexpr double kDay = 86400;

HistoryRecord Record(double time, int64_t address, std::optional<double> offset = 0.25) {
  HistoryRecord r;
  r.time = time;
  r.link = "dial:127.0.0.1:40000";
  r.address = address;
  r.variant = "KRTW";
  r.deviceTime = offset ? 46000.5 : 0;
  r.offset = offset;
  r.uncertainty = offset ? std::optional(0.002) : std::nullopt;
  r.roundTrip = 0.0125;
  r.action = offset ? "set" : "read";
  r.error = offset ? "" : "no_answer";
  return r;
}

// Runs sql on the file through a connection of its own; the first value of its first row.
QVariant Query(const QString& path, const QString& sql) {
  QVariant value;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open());
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
    if (query.next()) value = query.value(0);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("probe"));
  return value;
}

TEST(HistoryStore, KeepsEveryFieldAndRemovesRecordsPastTheirDays) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("h.db"));
  {
    HistoryStore store(path.toStdString());
    ASSERT_EQ(store.WriteProblem(), "");
    // A link name is data, never SQL.
    HistoryRecord odd = Record(kNow, 5);
    odd.link = "tcp:x'); DROP TABLE history; --:1";
    ASSERT_TRUE(
        store.Append({Record(kNow - 11 * kDay, 3), Record(kNow - 9 * kDay, 4, {}), odd}, kNow, 10));
    const std::vector<HistoryRecord> records = store.ReadAll();
    ASSERT_EQ(records.size(), 2u);
    const HistoryRecord& r = records[0];
    EXPECT_DOUBLE_EQ(r.time, kNow - 9 * kDay);
    EXPECT_EQ(r.address, 4);
    EXPECT_EQ(r.variant, "KRTW");
    EXPECT_EQ(r.deviceTime, 0);
    EXPECT_FALSE(r.offset);
    EXPECT_FALSE(r.uncertainty);
    EXPECT_DOUBLE_EQ(*r.roundTrip, 0.0125);
    EXPECT_EQ(r.action, "read");
    EXPECT_EQ(r.error, "no_answer");
    const HistoryRecord& s = records[1];
    EXPECT_EQ(s.link, odd.link);
    EXPECT_DOUBLE_EQ(s.deviceTime, 46000.5);
    EXPECT_DOUBLE_EQ(*s.offset, 0.25);
    EXPECT_DOUBLE_EQ(*s.uncertainty, 0.002);
    EXPECT_EQ(s.action, "set");
    EXPECT_EQ(s.error, "");
  }
  EXPECT_EQ(Query(path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
  EXPECT_EQ(Query(path, QStringLiteral("PRAGMA user_version")).toInt(),
            HistoryStore::kSchemaVersion);
  EXPECT_EQ(
      Query(path, QStringLiteral("SELECT device_time FROM history WHERE address = 5")).toString(),
      QStringLiteral("2025-12-09 12:00:00.000"));
}

TEST(HistoryStore, BringsAnOlderFileForwardAndRefusesNewerOnesAndNonDatabases) {
  QTemporaryDir dir;
  // A database of version 0 (other tables of its own) gets the history table.
  const QString old = dir.filePath(QStringLiteral("old.db"));
  Query(old, QStringLiteral("CREATE TABLE notes (text TEXT)"));
  {
    HistoryStore store(old.toStdString());
    EXPECT_EQ(store.WriteProblem(), "");
    EXPECT_TRUE(store.Append({Record(kNow, 2)}, kNow, 400));
  }
  EXPECT_EQ(Query(old, QStringLiteral("PRAGMA user_version")).toInt(), 1);
  EXPECT_EQ(Query(old, QStringLiteral("SELECT count(*) FROM history")).toInt(), 1);

  const QString newer = dir.filePath(QStringLiteral("newer.db"));
  Query(newer, QStringLiteral("PRAGMA user_version = 2"));
  HistoryStore future(newer.toStdString());
  EXPECT_NE(future.WriteProblem().find("newer"), std::string::npos) << future.WriteProblem();
  EXPECT_FALSE(future.Append({Record(kNow, 2)}, kNow, 400));

  QFile text(dir.filePath(QStringLiteral("text.db")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(QByteArray(4096, 'x'));
  text.close();
  EXPECT_NE(HistoryWriter::WriteProblem(text.fileName().toStdString()), "");
  // A path under a regular file cannot be made, even by root.
  EXPECT_NE(HistoryWriter::WriteProblem(text.fileName().toStdString() + "/h.db"), "");
}

// Log rotation: the file is moved, then the writer reopens; what was added before is in the
// moved file, what comes after in a new file at the path, nothing lost.
TEST(HistoryWriter, WritesOnItsThreadAndFollowsItsPathAfterReopen) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("h.db")).toStdString();
  const QString moved = dir.filePath(QStringLiteral("h.db.1"));
  std::atomic<double> now{kNow};
  HistoryWriter writer(path, 400, [&] { return now.load(); });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(writer.Add(Record(kNow + i, 1)));
  writer.Flush();
  ASSERT_TRUE(QDir().rename(QString::fromStdString(path), moved));
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(writer.Add(Record(kNow + i, 1)));
  writer.Reopen();
  for (int i = 8; i < 12; ++i) EXPECT_TRUE(writer.Add(Record(kNow + i, 1)));
  writer.Flush();
  EXPECT_EQ(HistoryStore(moved.toStdString()).ReadAll().size(), 8u);
  const std::vector<HistoryRecord> fresh = HistoryStore(path).ReadAll();
  ASSERT_EQ(fresh.size(), 4u);
  EXPECT_DOUBLE_EQ(fresh.front().time, kNow + 8);
}

}  // namespace
}  // namespace kalvoro
