#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "log/LogClock.h"
#include "protocol/DateTime.h"

namespace kalvoro::testing_log {

// A wall clock and a tick counter that move only when a test moves them.
struct FakeLogClock {
  explicit FakeLogClock(const DateTimeFields& start) : base(EncodeDateTime(start).value()) {}

  LogClock Clock() {
    return LogClock{.Now = [this] { return base + static_cast<double>(wallMs) / 86400000.0; },
                    .TickMs = [this] { return tick; }};
  }

  TDateTime base;
  int64_t wallMs = 0;  // wall clock, in ms after base
  uint32_t tick = 0;
};

inline const DateTimeFields kStart{2024, 3, 15, 13, 45, 30, 123};

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of a log table, texts as the bytes they stand for.
struct Record {
  std::string datum, ido, tul;
  int szint = 0;
  std::string szoveg;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << '{' << r.datum << ' ' << r.ido << " '" << r.tul << "' " << r.szint << " '"
             << r.szoveg << "'}";
}

// An in-memory SQLite connection that a host has opened, as the logger finds it.
class MemoryDatabase {
 public:
  MemoryDatabase() {
    static int connections = 0;
    FName = "test_db_" + std::to_string(++connections);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QName());
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.open();
  }
  MemoryDatabase(const MemoryDatabase&) = delete;
  MemoryDatabase& operator=(const MemoryDatabase&) = delete;
  ~MemoryDatabase() {
    Db().close();
    QSqlDatabase::removeDatabase(QName());
  }

  const std::string& Name() const { return FName; }
  QSqlDatabase Db() const { return QSqlDatabase::database(QName(), false); }

  // The rows in order of insertion; none when the table is missing.
  std::vector<Record> Records(const QString& table = QStringLiteral("Naplo")) const {
    return ReadRecords(Db(), table);
  }

  static std::vector<Record> ReadRecords(const QSqlDatabase& db, const QString& table) {
    std::vector<Record> rows;
    QSqlQuery q(db);
    q.exec(
        QStringLiteral("SELECT Datum, Ido, Tul, Szint, Szoveg FROM \"%1\" ORDER BY id").arg(table));
    while (q.next()) {
      rows.push_back({q.value(0).toString().toLatin1().toStdString(),
                      q.value(1).toString().toLatin1().toStdString(),
                      q.value(2).toString().toLatin1().toStdString(), q.value(3).toInt(),
                      q.value(4).toString().toLatin1().toStdString()});
    }
    return rows;
  }

 private:
  QString QName() const { return QString::fromStdString(FName); }
  std::string FName;
};

}  // namespace kalvoro::testing_log
