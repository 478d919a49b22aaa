// The clock history end to end: krt serve and krt clock write it with --history, krt fleet
// reads it; serve reopens its files on SIGHUP after they were moved.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace kalvoro::krt_test {
namespace {

// Long enough for the rates to stand out of the measurements' scatter on a busy machine.
constexpr int kEndToEndSeconds = 80;

// The number of records in a history file.
int Records(const QString& path) {
  int count = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery query(db);
      if (query.exec(QStringLiteral("SELECT count(*) FROM history")) && query.next()) {
        count = query.value(0).toInt();
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("count"));
  return count;
}

std::map<int, QJsonObject> FleetByAddress(const std::string& out) {
  std::map<int, QJsonObject> fleet;
  for (const std::string& line : Lines(out)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    fleet[o.value(QStringLiteral("address")).toInt()] = o;
  }
  return fleet;
}

// AddressSanitizer slows serve and the simulators enough to blur a rate measured over a minute:
// there the run looks for memory faults, and the other builds check the rates.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kRatesSharp = false;
#else
constexpr bool kRatesSharp = true;
#endif

struct Drifting {
  int first;
  int count;
  double ppm;
  double offset;
};

// Fifty devices with assorted drifts and one whose clock was lost (it reads 1998) dial in to
// serve for over a minute: fleet finds each one's rate and flags the fast ones and the lost one
// only.
TEST(KrtFleet, FindsEachDevicesDriftAndFlagsTheFastAndTheLostOnes) {
  QTemporaryDir dir;
  const QString history = dir.filePath(QStringLiteral("h.db"));
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--addresses", "1-60", "--recheck", "0.02", "--max-offset", "0.5", "--json",
                    "--history"})
              << history << QStringLiteral("--listen") << where);
  const Drifting groups[] = {{1, 10, 0, 0},    {11, 8, 120, 0}, {19, 8, -120, 0}, {27, 8, 500, 0},
                             {35, 8, 2000, 0}, {43, 8, 0, 0},   {51, 1, 0, -9e8}};
  std::vector<std::unique_ptr<Devsim>> devsims;
  for (const Drifting& g : groups) {
    devsims.push_back(std::make_unique<Devsim>(
        Args({"--count"}) << QString::number(g.count) << QStringLiteral("--first-address")
                          << QString::number(g.first) << QStringLiteral("--drift-ppm")
                          << QString::number(g.ppm) << QStringLiteral("--offset")
                          << QString::number(g.offset, 'f', 0) << QStringLiteral("--dial")
                          << where));
  }
  // Reads serve's lines meanwhile, so that it never waits for its output.
  serve.Lines(SIZE_MAX, kEndToEndSeconds * 1000);
  EXPECT_EQ(serve.Stop(), 0);
  const size_t handled = serve.Lines(0).size();
  EXPECT_EQ(Records(history), static_cast<int>(handled));

  const KrtRun fleet = Krt(Args({"fleet", "--json", "--history"}) << history);
  EXPECT_EQ(fleet.exitCode, 1) << fleet.err;
  const std::map<int, QJsonObject> byAddress = FleetByAddress(fleet.out);
  ASSERT_EQ(byAddress.size(), 51u) << fleet.out;
  for (const Drifting& g : groups) {
    for (int address = g.first; address < g.first + g.count; ++address) {
      SCOPED_TRACE(address);
      const QJsonObject& o = byAddress.at(address);
      const QJsonValue rate = o.value(QStringLiteral("drift_ppm"));
      ASSERT_TRUE(rate.isDouble()) << address;
      if (kRatesSharp) {
        EXPECT_NEAR(rate.toDouble(), g.ppm, std::max(20.0, std::fabs(g.ppm) * 0.15));
      }
      EXPECT_TRUE(o.value(QStringLiteral("drift_uncertainty_ppm")).isDouble());
      QStringList flags;
      for (const QJsonValue& flag : o.value(QStringLiteral("flags")).toArray()) {
        flags << flag.toString();
      }
      const QStringList expected = g.offset != 0 ? QStringList{QStringLiteral("reset")}
                                   : g.ppm != 0  ? QStringList{QStringLiteral("drift")}
                                                 : QStringList{};
      if (kRatesSharp || g.ppm == 0) {
        EXPECT_EQ(flags, expected);
      }
      EXPECT_EQ(o.value(QStringLiteral("sets")).toInt(), g.offset != 0 ? 1 : 0);
      EXPECT_EQ(o.value(QStringLiteral("failures")).toInt(), 0);
    }
  }
}

// Log rotation: the log and the history are moved away, SIGHUP; serve goes on, the moved files
// hold what came before, new files at the old paths what came after, and no record is lost.
TEST(KrtFleet, ServeReopensItsLogAndHistoryOnSighupAndLosesNothing) {
  QTemporaryDir dir;
  const QString history = dir.filePath(QStringLiteral("h.db"));
  const QString log = dir.filePath(QStringLiteral("serve.log"));
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--addresses", "3", "--recheck", "0.005", "--json", "--history"})
              << history << QStringLiteral("--log") << log << QStringLiteral("--listen") << where);
  Devsim device(Args({"--address", "3", "--offset", "9", "--dial"}) << where);
  ASSERT_EQ(serve.Lines(3).size(), 3u) << serve.Err();
  ASSERT_TRUE(QDir().rename(history, history + QStringLiteral(".1")));
  ASSERT_TRUE(QDir().rename(log, log + QStringLiteral(".1")));
  const size_t before = serve.Lines(0).size();
  ::kill(static_cast<pid_t>(serve.Pid()), SIGHUP);
  ASSERT_EQ(serve.Lines(before + 4).size(), before + 4) << serve.Err();
  EXPECT_EQ(serve.Stop(), 0);
  const int handled = static_cast<int>(serve.Lines(0).size());
  const int old = Records(history + QStringLiteral(".1"));
  const int fresh = Records(history);
  EXPECT_GE(old, 3);
  EXPECT_GE(fresh, 3);
  EXPECT_EQ(old + fresh, handled);
  QFile newLog(log);
  ASSERT_TRUE(newLog.open(QIODevice::ReadOnly));
  EXPECT_FALSE(newLog.readAll().isEmpty());
}

// krt clock writes a record per device, failures too; fleet's exit code tells whether anything
// is flagged; its page stands alone.
TEST(KrtFleet, ClockRecordsEveryDeviceAndFleetExitsByItsFlags) {
  QTemporaryDir dir;
  const QString history = dir.filePath(QStringLiteral("h.db"));
  const QString page = dir.filePath(QStringLiteral("fleet.html"));
  Devsim devices(Args({"--listen", "127.0.0.1:0", "--address", "2,3"}));
  for (int i = 0; i < 2; ++i) {
    const KrtRun run = Krt(Args({"clock", "get", "--offset", "--address", "2,3", "--history"})
                           << history << devices.Where());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_EQ(Records(history), 4);
  KrtRun fleet = Krt(Args({"fleet", "--history"}) << history << QStringLiteral("--html") << page);
  EXPECT_EQ(fleet.exitCode, 0) << fleet.out << fleet.err;
  ASSERT_EQ(Lines(fleet.out).size(), 2u) << fleet.out;
  EXPECT_NE(fleet.out.find("2 " + devices.Link() + " seen "), std::string::npos) << fleet.out;
  QFile html(page);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(html.readAll());
  EXPECT_EQ(text.count(QStringLiteral("<tr data-address=")), 2);
  EXPECT_EQ(text.count(QStringLiteral("<svg")), 2);
  EXPECT_FALSE(text.contains(QStringLiteral(" src=")));
  EXPECT_FALSE(text.contains(QStringLiteral("<link")));

  // Device 2 gone: its last check failed.
  const QStringList where = devices.Where();
  devices.Stop(SIGTERM);
  const KrtRun failed =
      Krt(Args({"clock", "get", "--address", "2", "--history"}) << history << where);
  EXPECT_EQ(failed.exitCode, 13) << failed.err;  // no connection
  fleet = Krt(Args({"fleet", "--json", "--history"}) << history);
  EXPECT_EQ(fleet.exitCode, 1);
  const std::map<int, QJsonObject> byAddress = FleetByAddress(fleet.out);
  EXPECT_EQ(byAddress.at(2).value(QStringLiteral("flags")).toArray(),
            QJsonArray{QStringLiteral("failing")});
  EXPECT_EQ(byAddress.at(2).value(QStringLiteral("failures")).toInt(), 1);
  EXPECT_EQ(byAddress.at(3).value(QStringLiteral("flags")).toArray(), QJsonArray{});
  EXPECT_EQ(Lines(fleet.out).front().rfind("{\"address\":2,", 0), 0u) << "the worst first";

  EXPECT_EQ(Krt(Args({"fleet", "--history"}) << dir.filePath(QStringLiteral("none.db"))).exitCode,
            2);
  EXPECT_EQ(Krt(Args({"clock", "get", "--history"})
                << history + QStringLiteral("/under-a-file") << devices.Where())
                .exitCode,
            2);
}

}  // namespace
}  // namespace kalvoro::krt_test
