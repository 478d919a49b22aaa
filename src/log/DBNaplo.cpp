/*
 * Stores log records in an SQL table through Qt. SetDataSet picks the target and, for an SQLite
 * file, opens a connection of its own; a host's connection is only looked up by name. Each write
 * goes through ReadyDatabase, which makes sure of the table, then Atomically, which wraps the
 * inserts and the trimming in a savepoint. An error travels as a QString in which empty means
 * success. Qt lets a connection be used only in the thread that created it, so SetDataSet and the
 * writes belong on one thread.
 */
#include "log/DBNaplo.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace kalvoro {

namespace {

QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A table name cannot be a bound parameter, so the driver quotes it for use in the SQL text.
QString Table(const QSqlDatabase& db, const TLogDataSet& dataSet) {
  return db.driver()->escapeIdentifier(Latin1(dataSet.Table()), QSqlDriver::TableName);
}

// Never empty, because callers read an empty string as success.
QString Reason(const QSqlError& error) {
  const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

// The date format uses three values; snprintf ignores the spare d.
QString Formatted(const char* format, int a, int b, int c, int d = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return QString::fromLatin1(text);
}

// Empty when the statement ran, else the database's reason.
QString Exec(const QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  return query.exec(sql) ? QString() : Reason(query.lastError());
}

}  // namespace

TLogDataSet::TLogDataSet(bool sqliteFile, std::string target, std::string table)
    : FSqliteFile(sqliteFile), FTarget(std::move(target)), FTable(std::move(table)) {}

TLogDataSet TLogDataSet::SqliteFile(std::string path, std::string table) {
  return TLogDataSet(true, std::move(path), std::move(table));
}

TLogDataSet TLogDataSet::Connection(std::string connectionName, std::string table) {
  return TLogDataSet(false, std::move(connectionName), std::move(table));
}

TDBNaplo::TDBNaplo(std::function<TDateTime()> now) : FNow(std::move(now)) {}

TDBNaplo::~TDBNaplo() {
  ReleaseConnection();
}

void TDBNaplo::SetDataSet(const std::optional<TLogDataSet>& dataSet) {
  // Must come before FDataSet changes hands: the old connection is closed and its name freed
  // first.
  ReleaseConnection();
  FDataSet = dataSet;
  FTableReady = false;
  if (!FDataSet || !FDataSet->IsSqliteFile()) return;
  // Shared by all instances, since Qt connection names are global to the program: the first is
  // kalvoro_log_1, the next kalvoro_log_2.
  static std::atomic<int> connections{0};
  FOwnConnection = "kalvoro_log_" + std::to_string(++connections);
  QSqlDatabase db =
      QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromStdString(FOwnConnection));
  db.setDatabaseName(QString::fromStdString(FDataSet->Target()));
  // The default journal costs about a millisecond per record.
  if (db.open()) {
    Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
  }
}

void TDBNaplo::ReleaseConnection() {
  // Empty for a host's connection, which is therefore left open.
  if (FOwnConnection.empty()) return;
  const QString name = QString::fromStdString(FOwnConnection);
  // The temporary handle is gone at the end of this statement; removeDatabase expects no handle to
  // the connection to be left.
  QSqlDatabase::database(name, false).close();
  QSqlDatabase::removeDatabase(name);
  FOwnConnection.clear();
}

std::string TDBNaplo::ConnectionName() const {
  // FDataSet must be set; WriteRecords and WriteProblem check that before they get here.
  return FDataSet->IsSqliteFile() ? FOwnConnection : FDataSet->Target();
}

QSqlDatabase TDBNaplo::ReadyDatabase(QString& problem) {
  // The false keeps Qt from opening a closed connection by itself.
  QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(ConnectionName()), false);
  if (!db.isOpen()) {
    problem = db.isValid() ? Reason(db.lastError()) : QStringLiteral("no such connection");
    return {};
  }
  // Checked again after a failed insert: the table may have been dropped.
  if (!FTableReady) {
    problem = Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, "
                                      "Datum TEXT, Ido TEXT, Tul TEXT, Szint INTEGER, "
                                      "Szoveg TEXT)")
                           .arg(Table(db, *FDataSet)));
    // Remembered, so that CREATE TABLE does not run again for each write.
    FTableReady = problem.isEmpty();
  }
  return FTableReady ? db : QSqlDatabase();
}

bool TDBNaplo::Insert(const QSqlDatabase& db, const std::vector<LogRecord>& records,
                      QString& problem) {
  QSqlQuery insert(db);
  insert.prepare(
      QStringLiteral("INSERT INTO %1 (Datum, Ido, Tul, Szint, Szoveg) VALUES (?, ?, ?, ?, ?)")
          .arg(Table(db, *FDataSet)));
  for (const LogRecord& record : records) {
    // Level -1 passes this test and is replaced by DefaultLevel when bound. Skipped records do not
    // count as failures.
    if (record.level <= LevelLimit() && !Insert(insert, record, problem)) return false;
  }
  return true;
}

bool TDBNaplo::Insert(QSqlQuery& insert, const LogRecord& record, QString& problem) {
  const DateTimeFields now = DecodeDateTime(record.when);
  // Values are bound by position, so their order must match the column list of the prepared
  // statement.
  insert.addBindValue(Formatted("%04d-%02d-%02d", now.year, now.month, now.day));
  insert.addBindValue(Formatted("%02d:%02d:%02d.%03d", now.hour, now.minute, now.second, now.msec));
  insert.addBindValue(Latin1(record.source.value_or(DefaultSource())));
  insert.addBindValue(record.level == -1 ? DefaultLevel() : record.level);
  insert.addBindValue(Latin1(record.text));
  if (insert.exec()) return true;
  problem = Reason(insert.lastError());
  FTableReady = false;
  return false;
}

void TDBNaplo::WriteRecord(const std::string& text, const std::optional<std::string>& source,
                           int level) {
  WriteRecords({LogRecord{text, source, level, FNow()}});
}

void TDBNaplo::WriteRecords(const std::vector<LogRecord>& records) {
  try {
    // Also true for an empty list, so no savepoint is opened when there is nothing to write.
    if (!FDataSet || std::none_of(records.begin(), records.end(),
                                  [this](const LogRecord& r) { return r.level <= LevelLimit(); })) {
      return;
    }
    QString problem;
    const QSqlDatabase db = ReadyDatabase(problem);
    if (!db.isOpen()) return;
    // The records and the trimming stand or fall together: a program killed between them would
    // leave the table above the cap for good.
    Atomically(db, problem, [&] {
      // One refused record returns false here, which also undoes the records of this call inserted
      // before it.
      if (!Insert(db, records, problem)) return false;
      // Everything older than the newest MaxRecords goes, so a table found above the cap is
      // brought back to it.
      problem = Exec(db, QStringLiteral("DELETE FROM %1 WHERE id <= (SELECT id FROM %1 ORDER BY "
                                        "id DESC LIMIT 1 OFFSET %2)")
                             .arg(Table(db, *FDataSet))
                             .arg(MaxRecords()));
      return problem.isEmpty();
    });
  } catch (...) {
    // Logging never fails its caller.
  }
}

std::string TDBNaplo::WriteProblem() {
  if (!FDataSet) return "no dataset is set";
  QString problem;
  const QSqlDatabase db = ReadyDatabase(problem);
  if (db.isOpen()) {
    Atomically(db, problem, [&] {
      // The result is not needed: a refusal leaves its reason in problem, which Atomically does
      // not touch after write has run.
      Insert(db, {LogRecord{"", std::nullopt, -1, FNow()}}, problem);
      return false;  // a trial only
    });
  }
  return problem.toStdString();
}

// A savepoint rather than a transaction: a host may have one open on its connection.
void TDBNaplo::Atomically(const QSqlDatabase& db, QString& problem,
                          const std::function<bool()>& write) {
  problem = Exec(db, QStringLiteral("SAVEPOINT kalvoro_naplo"));
  if (!problem.isEmpty()) return;
  if (!write()) Exec(db, QStringLiteral("ROLLBACK TO kalvoro_naplo"));
  // Needed after a rollback too, since ROLLBACK TO undoes the changes but leaves the savepoint
  // open. Inside a host's transaction, the release leaves the final commit to the host.
  Exec(db, QStringLiteral("RELEASE kalvoro_naplo"));
}

}  // namespace kalvoro
