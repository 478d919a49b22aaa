#pragma once

#include <string>
#include <vector>

#include "history/HistoryRecord.h"

namespace kalvoro {

// The clock history of a fleet in an SQLite file: one table of records, written ahead (WAL). The
// schema's version is the file's user_version; opening a file of an older version brings it
// forward, a newer one is refused. Values travel as bound parameters only.
//
// A store is used on the thread that made it (as its database connection must be).
class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr int kDefaultKeepDays = 400;

  // Opens (creating when missing) and brings the schema forward; Problem() tells whether that
  // failed.
  explicit HistoryStore(const std::string& path);
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;
  ~HistoryStore();

  // Why the file cannot be used; empty when it can.
  const std::string& Problem() const { return FProblem; }
  // Why records cannot be written: Problem(), or an insert that fails (rolled back at once).
  std::string WriteProblem();

  // Adds the records and removes those older than keepDays before now (UTC seconds), in one
  // transaction, then moves them from the write-ahead file into the file. False when that
  // failed (and nothing was written).
  bool Append(const std::vector<HistoryRecord>& records, double now, int keepDays);
  // Every record, oldest first.
  std::vector<HistoryRecord> ReadAll();

 private:
  void Open(const std::string& path);
  bool Migrate();

  std::string FConnection;
  std::string FProblem;
};

}  // namespace kalvoro
