#pragma once

#include <QCommandLineParser>
#include <memory>

#include "ClockFleet.h"

namespace kalvoro {
class HistoryWriter;
}

namespace kalvoro::krt {

// The clock history a command adds to with --history: one record per device handled, written
// on a thread of its own. Nothing without --history.
class HistoryOutlet {
 public:
  static constexpr int kMaxDays = 100000;

  // Throws UsageError when the file cannot take records or --history-days is out of its rule.
  explicit HistoryOutlet(const QCommandLineParser& parser);
  ~HistoryOutlet();

  void Add(const DeviceResult& result);
  // Log rotation moved the file: later records go to a new file at its path.
  void Reopen();

 private:
  std::unique_ptr<HistoryWriter> FWriter;
};

}  // namespace kalvoro::krt
