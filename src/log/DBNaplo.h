#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/DateTime.h"

class QSqlDatabase;
class QSqlQuery;
class QString;

namespace kalvoro {

inline constexpr char kDefaultLogTable[] = "Naplo";

// Where dataset records go: a table in an SQLite file that the logger opens
// and closes itself, or a table in a database connection that the host has
// opened and keeps (named as QSqlDatabase names its connections). The table is
// created when missing.
class TLogDataSet {
 public:
  static TLogDataSet SqliteFile(std::string path, std::string table = kDefaultLogTable);
  static TLogDataSet Connection(std::string connectionName, std::string table = kDefaultLogTable);

  bool IsSqliteFile() const { return FSqliteFile; }
  // The file path, or the connection name.
  const std::string& Target() const { return FTarget; }
  const std::string& Table() const { return FTable; }

  bool operator==(const TLogDataSet&) const = default;

 private:
  TLogDataSet(bool sqliteFile, std::string target, std::string table);

  bool FSqliteFile;
  std::string FTarget;
  std::string FTable;
};

// One record as it is to be written, stamped when it was made.
struct LogRecord {
  std::string text;
  std::optional<std::string> source;  // none: DefaultSource
  int level = -1;                     // -1: DefaultLevel
  TDateTime when = 0;
};

// Writes log records into the dataset: "Datum" ("YYYY-MM-DD"), "Ido"
// ("HH:MM:SS.zzz"), "Tul" (source), "Szint" (level) and "Szoveg" (text), with
// an id that keeps the order of insertion. Texts are stored byte for byte, each
// byte as the character of the same code (Latin-1), as the memo shows them.
// Every value travels as a bound parameter, never inside the SQL text.
class TDBNaplo {
 public:
  explicit TDBNaplo(std::function<TDateTime()> now);
  TDBNaplo(const TDBNaplo&) = delete;
  TDBNaplo& operator=(const TDBNaplo&) = delete;
  ~TDBNaplo();

  // None: no records are written.
  const std::optional<TLogDataSet>& DataSet() const { return FDataSet; }
  void SetDataSet(const std::optional<TLogDataSet>& dataSet);

  int32_t MaxRecords() const { return 10000; }
  int32_t DefaultLevel() const { return 1; }
  int32_t LevelLimit() const { return 20; }
  const std::string& DefaultSource() const { return FDefaultSource; }

  // Appends one record and deletes the oldest beyond the newest MaxRecords, in
  // one transaction. Levels above LevelLimit are not written; no source means
  // DefaultSource, level -1 DefaultLevel. Failures lose the record (with
  // WriteRecords, the records written together) and are not reported.
  void WriteRecord(const std::string& text, const std::optional<std::string>& source, int level);
  // The records in their order, as WriteRecord writes each, in one transaction that also trims
  // the table once to its newest MaxRecords.
  void WriteRecords(const std::vector<LogRecord>& records);

  // Why records cannot be written, for a host that must not go on without them; empty when
  // they can: the database is open, holds the table or takes it, and takes a record (rolled
  // back at once).
  std::string WriteProblem();

 private:
  void ReleaseConnection();
  std::string ConnectionName() const;
  // The open database holding the table; none (not open) when there is no such thing. Why not
  // goes into problem.
  QSqlDatabase ReadyDatabase(QString& problem);
  // Runs write as one transaction: kept when it returns true, else rolled back.
  void Atomically(const QSqlDatabase& db, QString& problem, const std::function<bool()>& write);
  // Adds the records at or below LevelLimit; false, with the reason in problem, when the
  // database refuses one.
  bool Insert(const QSqlDatabase& db, const std::vector<LogRecord>& records, QString& problem);
  bool Insert(QSqlQuery& insert, const LogRecord& record, QString& problem);

  std::function<TDateTime()> FNow;
  const std::string FDefaultSource = "Default";
  std::optional<TLogDataSet> FDataSet;
  std::string FOwnConnection;  // the connection opened for an SQLite file
  bool FTableReady = false;
};

}  // namespace kalvoro
