/*
 * Turns the two log options into settings of the logging component. Each target given is tried out
 * first, and a failure leaves by exception before logging is switched on. With neither option the
 * log file name is set empty and logging is left as it was.
 */
#include "LogOptions.h"

#include <QFile>

#include "Command.h"
#include "log/NaploComponent.h"

namespace kalvoro::krt {

namespace {

QString WritableFile(const QCommandLineParser& parser, const char* option) {
  const QString path = parser.value(QString::fromLatin1(option));
  QFile file(path);
  // Append mode creates a missing file and keeps the contents of an existing one. The handle
  // closes on return: opening it is only the test.
  if (!file.open(QIODevice::Append)) {
    throw UsageError(
        QStringLiteral("--%1: cannot write '%2': %3").arg(option, path, file.errorString()));
  }
  return path;
}

void WritableDatabase(const QCommandLineParser& parser, TNaploComponent& naplo) {
  const QString path = parser.value(QStringLiteral("log-db"));
  // The data set must be in place before WriteProblem is asked about it.
  naplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString()));
  const std::string problem = naplo.Naplo().DBNaplo().WriteProblem();
  if (!problem.empty()) {
    throw UsageError(QStringLiteral("--log-db: cannot write records into '%1': %2")
                         .arg(path, QString::fromStdString(problem)));
  }
}

}  // namespace

bool OpenLogs(const QCommandLineParser& parser, TNaploComponent& naplo) {
  const bool toFile = parser.isSet(QStringLiteral("log"));
  const bool toDB = parser.isSet(QStringLiteral("log-db"));
  naplo.SetLogFile(toFile ? WritableFile(parser, "log").toStdString() : std::string());
  if (toDB) {
    WritableDatabase(parser, naplo);
    naplo.SetLogEvertythingToDB(true);
  }
  if (toFile || toDB) {
    naplo.Naplo().SetBatched(true);  // the engines' event loop never waits for the disk
    naplo.SetLogging(true);
  }
  return toFile || toDB;
}

}  // namespace kalvoro::krt
