/*
 * Turns the result of each handled device into a HistoryRecord and hands it to a HistoryWriter.
 * The writer exists only when --history was given; without it Add and Reopen do nothing, so
 * callers need not ask.
 */
#include "HistoryOutlet.h"

#include <QDateTime>

#include "ClockReport.h"
#include "Command.h"
#include "Values.h"
#include "history/HistoryWriter.h"

namespace kalvoro::krt {

namespace {

double UtcNow() {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

}  // namespace

HistoryOutlet::HistoryOutlet(const QCommandLineParser& parser) {
  // Leaves FWriter null. --history-days is then not read, so its value is not checked either.
  if (!parser.isSet(QStringLiteral("history"))) return;
  const QString path = parser.value(QStringLiteral("history"));
  const auto days =
      static_cast<int>(NumberOption(parser, QStringLiteral("history-days"), 1, kMaxDays));
  // Checked before the writer is made, so that an unusable file stops the command at the start.
  const std::string problem = HistoryWriter::WriteProblem(path.toStdString());
  if (!problem.empty()) {
    throw UsageError(QStringLiteral("--history: cannot write records into '%1': %2")
                         .arg(path, QString::fromStdString(problem)));
  }
  FWriter = std::make_unique<HistoryWriter>(path.toStdString(), days, UtcNow);
}

// Defined here because the header only declares HistoryWriter, and unique_ptr needs the complete
// type to delete it.
HistoryOutlet::~HistoryOutlet() = default;

void HistoryOutlet::Add(const DeviceResult& result) {
  if (!FWriter) return;
  const ClockOutcome& o = result.outcome;
  HistoryRecord record;
  // The time of this call, not one taken from the result.
  record.time = UtcNow();
  record.link = result.entry.link.Name();
  record.address = result.entry.address;
  record.variant = result.entry.mode == PMKRTWOnly || result.entry.mode == PMDecodeBothEncodeKRTW
                       ? "KRTW"
                       : "KRT";
  record.deviceTime = o.deviceTime;
  record.offset = o.offset;
  record.uncertainty = o.uncertainty;
  // The result's own round trip goes first; the one in the outcome is used only when that is
  // missing.
  record.roundTrip = result.roundTrip ? result.roundTrip : o.roundTrip;
  record.action = ActionName(o.action);
  record.error = ResultError(result).name;
  FWriter->Add(std::move(record));
}

void HistoryOutlet::Reopen() {
  if (FWriter) FWriter->Reopen();
}

}  // namespace kalvoro::krt
