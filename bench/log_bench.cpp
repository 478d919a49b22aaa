// Log writer throughput: lines into a file with the default limit and with
// small limits that shrink the file often, and records into an SQLite file in
// WAL mode, while the table fills up and once it is full (delete-first).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "log/DBNaplo.h"
#include "log/Naplo.h"

namespace kalvoro {
namespace {

// A packet line of the link engine's usual length.
const std::string kLine =
    "         VALASZ - OK 017.        2 >      250 T:00045 ARTGC#10#3 065 082 084 071 067 010 "
    "003 007 014 030 000 ";

void WriteLines(benchmark::State& state, int32_t limit) {
  QTemporaryDir dir;
  TNaplo naplo;
  naplo.SetLogFile(dir.filePath(QStringLiteral("bench.log")).toStdString());
  naplo.SetLogLimit(limit);
  naplo.SetLogging(true);
  for (auto _ : state) naplo.WriteLine(kLine, false);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLine.size() + 25));
}

void BM_WriteLine_DefaultLimit(benchmark::State& state) {
  WriteLines(state, 10000000);
}
BENCHMARK(BM_WriteLine_DefaultLimit);

void BM_WriteLine_SmallLimit(benchmark::State& state) {
  WriteLines(state, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_WriteLine_SmallLimit)->Arg(4096)->Arg(65536);

// A table already holding MaxRecords records, so that every write also trims it.
void FillToTheCap(TDBNaplo& dbNaplo, const QString& path) {
  dbNaplo.WriteRecord("first", std::nullopt, -1);
  {
    QSqlDatabase fill = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
    fill.setDatabaseName(path);
    fill.open();
    fill.transaction();
    QSqlQuery insert(fill);
    insert.prepare(
        QStringLiteral("INSERT INTO Naplo (Datum, Ido, Tul, Szint, Szoveg) "
                       "VALUES ('2024-03-15', '13:45:30.123', 'Default', 1, ?)"));
    for (int i = 1; i < dbNaplo.MaxRecords(); ++i) {
      insert.addBindValue(QString::fromStdString(kLine));
      insert.exec();
    }
    fill.commit();
    fill.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// Arg 0: an empty table; 1: a table at its cap, so every write also deletes the oldest.
void BM_WriteRecord_SqliteWal(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  TDBNaplo dbNaplo(NowLocal);
  dbNaplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString()));
  if (state.range(0) == 1) FillToTheCap(dbNaplo, path);
  for (auto _ : state) dbNaplo.WriteRecord(kLine, std::nullopt, -1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRecord_SqliteWal)->Arg(0)->Arg(1);

// Batches of state.range(0) records into a table at its cap, each one transaction trimmed once:
// what the batched writer's thread spends per batch, and what a batch would cost the event loop
// if it were written there.
void BM_WriteRecords_Batch(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  TDBNaplo dbNaplo(NowLocal);
  dbNaplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString()));
  FillToTheCap(dbNaplo, path);
  const std::vector<LogRecord> batch(static_cast<size_t>(state.range(0)),
                                     LogRecord{kLine, std::nullopt, -1, NowLocal()});
  for (auto _ : state) dbNaplo.WriteRecords(batch);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteRecords_Batch)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// WriteLine of a batched writer: what the logging thread pays per line.
void BM_WriteLine_Batched(benchmark::State& state) {
  QTemporaryDir dir;
  TNaplo naplo;
  naplo.SetBatched(true);
  naplo.SetLogFile(dir.filePath(QStringLiteral("bench.log")).toStdString());
  naplo.DBNaplo().SetDataSet(
      TLogDataSet::SqliteFile(dir.filePath(QStringLiteral("bench.db")).toStdString()));
  naplo.SetLogEvertythingToDB(true);
  naplo.SetLogging(true);
  for (auto _ : state) naplo.WriteLine(kLine, false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLine_Batched);

}  // namespace
}  // namespace kalvoro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);  // QtSql loads its drivers through the application
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
