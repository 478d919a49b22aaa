/*
 * Keeps clock history records in an SQLite table through Qt's SQL classes, turning each field into
 * a column value and back. The constructor registers a named connection, opens the file and
 * migrates it; a failure there stays in FProblem, and the reading and writing methods stop at once
 * when it is set. Methods look the connection up by name instead of keeping a handle, so that the
 * destructor can remove it. Record times are stored as UTC text whose order as strings is their
 * order in time, which expiry and reading rely on.
 */
#include "history/HistoryStore.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace kalvoro {

namespace {

constexpr double kSecondsPerDay = 86400;

// The schema, one step per version: step i brings a file of version i to version i + 1.
const char* const kMigrations[HistoryStore::kSchemaVersion] = {
    "CREATE TABLE history (id INTEGER PRIMARY KEY, time TEXT NOT NULL, link TEXT NOT NULL, "
    "address INTEGER NOT NULL, variant TEXT NOT NULL, device_time TEXT, offset REAL, "
    "uncertainty REAL, round_trip REAL, action TEXT NOT NULL, error TEXT);"
    "CREATE INDEX history_time ON history (time);",
};

// Values in the order Insert binds them.
const QString kInsert = QStringLiteral(
    "INSERT INTO history (time, link, address, variant, device_time, offset, uncertainty, "
    "round_trip, action, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Falls back from the driver's message to the general text and then to a fixed phrase. The result
// is therefore never empty, which matters because callers take an empty problem to mean success.
std::string Reason(const QSqlError& error) {
  const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  return reason.isEmpty() ? "unknown error" : reason.toStdString();
}

// "2026-03-01T12:00:00.250Z": sorts as it runs.
QString UtcText(double seconds) {
  // Rounded to the nearest millisecond, so a time read back can differ from the one given by up to
  // half a millisecond.
  return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), QTimeZone::utc())
      .toString(Qt::ISODateWithMs);
}

double UtcSeconds(const QString& text) {
  return static_cast<double>(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch()) /
         1000;
}

// The device's wall clock as it showed it: "YYYY-MM-DD HH:MM:SS.zzz".
QVariant DeviceTimeText(TDateTime time) {
  // 0 stands for a clock that was not read; it is stored as NULL, and DeviceTimeOf turns that back
  // into 0.
  if (time == 0) return QVariant(QMetaType(QMetaType::QString));
  const DateTimeFields f = DecodeDateTime(time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day,
                f.hour, f.minute, f.second, f.msec);
  return QString::fromLatin1(text);
}

TDateTime DeviceTimeOf(const QVariant& value) {
  DateTimeFields f;
  const QByteArray text = value.toString().toLatin1();
  // All seven numbers must be found. NULL, a text cut short and a date that EncodeDateTime refuses
  // all come back as 0, the same as not read.
  if (value.isNull() || std::sscanf(text.constData(), "%d-%d-%d %d:%d:%d.%d", &f.year, &f.month,
                                    &f.day, &f.hour, &f.minute, &f.second, &f.msec) != 7) {
    return 0;
  }
  return EncodeDateTime(f).value_or(0);
}

QVariant Optional(const std::optional<double>& value) {
  // NULL keeps a value that was not measured apart from a measured 0.
  return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

std::optional<double> OptionalOf(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toDouble();
}

// Runs statements separated by ';' (none of them holds one).
bool ExecAll(QSqlQuery& query, const char* statements, std::string& problem) {
  // The text after the last ';' is an empty piece, hence the skip. Statements that ran before a
  // failing one are not undone here; that is left to the caller's rollback.
  for (const QString& sql : QString::fromLatin1(statements).split(QLatin1Char(';'))) {
    if (sql.trimmed().isEmpty()) continue;
    if (!query.exec(sql)) {
      problem = Reason(query.lastError());
      return false;
    }
  }
  return true;
}

bool Insert(QSqlQuery& insert, const HistoryRecord& r, std::string& problem) {
  // Positions follow the column list in kInsert, so a new column means changing both together, and
  // the SELECT in ReadAll as well.
  insert.bindValue(0, UtcText(r.time));
  insert.bindValue(1, QString::fromStdString(r.link));
  insert.bindValue(2, static_cast<qlonglong>(r.address));
  insert.bindValue(3, QString::fromStdString(r.variant));
  insert.bindValue(4, DeviceTimeText(r.deviceTime));
  insert.bindValue(5, Optional(r.offset));
  insert.bindValue(6, Optional(r.uncertainty));
  insert.bindValue(7, Optional(r.roundTrip));
  insert.bindValue(8, QString::fromStdString(r.action));
  insert.bindValue(9, r.error.empty() ? QVariant(QMetaType(QMetaType::QString))
                                      : QVariant(QString::fromStdString(r.error)));
  if (insert.exec()) return true;
  problem = Reason(insert.lastError());
  return false;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path) {
  // Connection names are shared by the whole process, and adding one under a name in use replaces
  // the earlier connection. The counter is atomic because stores may be made on different threads.
  static std::atomic<int> connections{0};
  FConnection = "kalvoro_history_" + std::to_string(++connections);
  Open(path);
}

HistoryStore::~HistoryStore() {
  const QString name = QString::fromStdString(FConnection);
  // The handle is a temporary that is gone at the end of this statement; removeDatabase expects no
  // handle to be left. The false keeps the lookup from opening a closed connection.
  QSqlDatabase::database(name, false).close();
  QSqlDatabase::removeDatabase(name);
}

void HistoryStore::Open(const std::string& path) {
  QSqlDatabase db =
      QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromStdString(FConnection));
  db.setDatabaseName(QString::fromStdString(path));
  if (!db.open()) {
    FProblem = Reason(db.lastError());
    return;
  }
  QSqlQuery query(db);
  // Written ahead, a record costs no sync of its own.
  if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
      !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) || !Migrate()) {
    if (FProblem.empty()) FProblem = Reason(query.lastError());
  }
}

bool HistoryStore::Migrate() {
  QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(FConnection), false);
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
    FProblem = Reason(query.lastError());
    return false;
  }
  // A new SQLite file reports 0, so it runs every step from the first; a file at version 1 has
  // nothing to do.
  const int version = query.value(0).toInt();
  if (version > kSchemaVersion) {
    FProblem = "written by a newer krt (history version " + std::to_string(version) + ")";
    return false;
  }
  if (version == kSchemaVersion) return true;
  // The steps and the new version number share one transaction, so that a failing step does not
  // leave a half-changed schema behind.
  db.transaction();
  bool ok = true;
  for (int step = version; ok && step < kSchemaVersion; ++step) {
    ok = ExecAll(query, kMigrations[step], FProblem);
  }
  // PRAGMA takes no bound parameter; the version is our own number.
  ok = ok && ExecAll(query, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toLatin1(),
                     FProblem);
  if (ok && db.commit()) return true;
  // A failed step has already set FProblem; here only the commit can have failed.
  if (ok) FProblem = Reason(db.lastError());
  db.rollback();
  return false;
}

std::string HistoryStore::WriteProblem() {
  if (!FProblem.empty()) return FProblem;
  QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(FConnection), false);
  std::string problem;
  if (!db.transaction()) return Reason(db.lastError());
  QSqlQuery insert(db);
  if (insert.prepare(kInsert)) {
    // Beginning a transaction does not yet write in SQLite, so an insert is really tried to bring
    // out a file that cannot be written.
    Insert(insert, HistoryRecord{}, problem);
  } else {
    problem = Reason(insert.lastError());
  }
  insert.finish();
  db.rollback();
  return problem;
}

bool HistoryStore::Append(const std::vector<HistoryRecord>& records, double now, int keepDays) {
  if (!FProblem.empty()) return false;
  QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(FConnection), false);
  if (!db.transaction()) return false;
  std::string problem;
  QSqlQuery insert(db);
  bool ok = insert.prepare(kInsert);
  for (size_t i = 0; ok && i < records.size(); ++i) ok = Insert(insert, records[i], problem);
  QSqlQuery expire(db);
  ok = ok && expire.prepare(QStringLiteral("DELETE FROM history WHERE time < ?"));
  // With keepDays 400 the limit lies 34,560,000 seconds before now. A record exactly at the limit
  // stays, and one just added that is older goes again in the same transaction.
  if (ok) expire.bindValue(0, UtcText(now - keepDays * kSecondsPerDay));
  ok = ok && expire.exec();
  // Statements are ended before the commit, as one still active can keep the transaction from
  // closing.
  insert.finish();
  expire.finish();
  if (!ok || !db.commit()) {
    db.rollback();
    return false;
  }
  // Into the file itself at once: a file moved away (log rotation) holds every record written
  // so far, and the write-ahead file left at the path is empty, so a new file there starts clean.
  QSqlQuery checkpoint(db);
  // The result is not looked at: the records are already committed, so a failed checkpoint only
  // leaves them in the write-ahead file for longer.
  checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  return true;
}

std::vector<HistoryRecord> HistoryStore::ReadAll() {
  std::vector<HistoryRecord> records;
  if (!FProblem.empty()) return records;
  QSqlQuery query(QSqlDatabase::database(QString::fromStdString(FConnection), false));
  query.setForwardOnly(true);
  // The id settles ties, so records of the same millisecond come back in the order they were
  // inserted. A failed query gives an empty list, just like an empty history.
  if (!query.exec(QStringLiteral("SELECT time, link, address, variant, device_time, offset, "
                                 "uncertainty, round_trip, action, error FROM history "
                                 "ORDER BY time, id"))) {
    return records;
  }
  while (query.next()) {
    HistoryRecord r;
    r.time = UtcSeconds(query.value(0).toString());
    r.link = query.value(1).toString().toStdString();
    r.address = query.value(2).toLongLong();
    r.variant = query.value(3).toString().toStdString();
    r.deviceTime = DeviceTimeOf(query.value(4));
    r.offset = OptionalOf(query.value(5));
    r.uncertainty = OptionalOf(query.value(6));
    r.roundTrip = OptionalOf(query.value(7));
    r.action = query.value(8).toString().toStdString();
    r.error = query.value(9).toString().toStdString();
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace kalvoro
