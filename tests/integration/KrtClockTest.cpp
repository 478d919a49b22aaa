// krt clock against krt devsim, both run as processes, over real loopback TCP and a real
// pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace {

using namespace kalvoro::krt_test;

// The user texts are Hungarian and are compared byte for byte, so a change of wording in krt has
// to be repeated here. This one is matched against the end of stderr, because -v writes log lines
// before it.
const std::string kNoAnswer =
    "Nem tudtam leolvasni az időt. A hiba oka: A készülék nem válaszol.\n";
const std::string kSetDone = "Rendben, az időt módosítottam.\n";

// Reads the single line of a plain clock get as local time. Text after the time makes the result
// invalid, so a caller with more lines of output must pass the first one alone.
QDateTime ClockOf(const KrtRun& run) {
  return QDateTime::fromString(QString::fromStdString(run.out).trimmed(),
                               QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Holds only how the simulator is started. How krt reaches it comes from Devsim::Where(), so one
// test body serves both transports.
struct TransportCase {
  const char* name;
  QStringList devsim;
};

const TransportCase kTransports[] = {
    {"tcp", Args({"--listen", "127.0.0.1:0"})},
    {"pty", Args({"--pty"})},
};

TEST(KrtClock, SetThenGetGivesTheComputersTime) {
  for (const TransportCase& t : kTransports) {
    Devsim devsim(t.devsim + Args({"--clock-offset", "3600"}));
    if (t.devsim.contains(QStringLiteral("--listen"))) {
      // The first digit must not be 0, which shows that devsim prints the port it was given by the
      // system and not the 0 it was asked for.
      EXPECT_TRUE(devsim.Line().contains(
          QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:[1-9][0-9]*$"))))
          << devsim.Line().toStdString();
    }
    const KrtRun before = Krt(Args({"clock", "get"}) + devsim.Where());
    EXPECT_EQ(before.exitCode, 0) << t.name << before.err;
    // The printed time has whole seconds and two processes take time to run, hence the two seconds
    // of tolerance around the hour.
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(ClockOf(before)), 3600, 2) << t.name;

    const KrtRun set = Krt(Args({"clock", "set"}) + devsim.Where());
    EXPECT_EQ(set.exitCode, 0) << t.name << set.err;
    EXPECT_EQ(set.out, kSetDone) << t.name;

    // The whole second was set: the device may be up to a second behind.
    const QDateTime earliest = QDateTime::currentDateTime().addSecs(-1);
    const KrtRun get = Krt(Args({"clock", "get"}) + devsim.Where());
    // Taken after the run, so the device's time, which was set to the computer's, cannot lie
    // beyond it.
    const QDateTime latest = QDateTime::currentDateTime();
    EXPECT_EQ(get.exitCode, 0) << t.name << get.err;
    EXPECT_EQ(get.out.size(), std::string("YYYY-MM-DD HH:MM:SS\n").size()) << t.name;
    const QDateTime device = ClockOf(get);
    // The printed time has no milliseconds, so they are cut from the lower bound too: at
    // 12:00:05.700, earliest is 12:00:04.700 and the bound is 12:00:04.000.
    EXPECT_GE(device, earliest.addMSecs(-earliest.time().msec())) << t.name << get.out;
    EXPECT_LE(device, latest) << t.name << get.out;
  }
}

TEST(KrtClock, BroadcastSetReachesEveryDeviceOnTheLine) {
  // Both devices start two hours behind, so one that missed the broadcast would be 7200 s off, far
  // beyond the 2 s allowed below.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "2,3", "--clock-offset", "-7200"}));
  const KrtRun set = Krt(Args({"clock", "set", "--address", "255"}) + devsim.Where());
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, kSetDone);
  // Each device is read back by its own address, since the result of the broadcast alone does not
  // show which devices took it.
  for (const char* address : {"2", "3"}) {
    const KrtRun get = Krt(Args({"clock", "get", "--address", address}) + devsim.Where());
    EXPECT_EQ(get.exitCode, 0) << address << get.err;
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(ClockOf(get)), 0, 2) << address;
  }
}

TEST(KrtClock, ASilentDeviceFailsWithExitFifteen) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--silent"}));
  const KrtRun get = Krt(Args({"clock", "get", "-v"}) + devsim.Where());
  EXPECT_EQ(get.exitCode, 15);
  EXPECT_EQ(get.out, "");
  // If stderr were shorter than the expected text, the unsigned subtraction below would wrap
  // around and substr would throw, so the test has to stop here.
  ASSERT_GE(get.err.size(), kNoAnswer.size());
  EXPECT_EQ(get.err.substr(get.err.size() - kNoAnswer.size()), kNoAnswer);
  // Reported, not asserted: about 500 ms of answer waits plus starting and connecting.
  std::cout << "[ MEASURED ] silent device: krt clock get ended after " << get.elapsedMs << " ms\n";
  // Stores the figure in the test's XML or JSON report as well as on the console.
  RecordProperty("silent_get_ms", static_cast<int>(get.elapsedMs));
}

// One way a command can go wrong, or recover, with the results it must give. The same loop runs
// the rows that need a simulator and those that need none.
struct FailureCase {
  const char* name;
  bool withDevice;  // run krt devsim --listen with these options, and reach it
  QStringList devsim;
  QStringList clock;
  int exitCode;
  // All of stdout, or empty where it is not compared: the row with split and noisy answers prints
  // a time that is different on each run.
  std::string out;
  std::string err;  // the end of stderr
};

TEST(KrtClock, FailuresEndWithTheLinkErrorsExitCode) {
  QTcpServer unused;  // a port nobody listens on once this is closed
  // Listening and then closing finds a port number that refuses connections, without a fixed
  // number that some machine might use.
  ASSERT_TRUE(unused.listen(QHostAddress::LocalHost));
  const QString refusedPort = QString::number(unused.serverPort());
  unused.close();
  // Different causes can share an exit code: a refused and a dropped connection both give 13,
  // while a missing serial port gives 21. An offset of 1e12 s is more than 31,000 years, so the
  // device has no valid time to send; krt still prints a date then, but ends with 6. The last two
  // rows disturb the exchange and must nevertheless end with 0.
  const std::vector<FailureCase> cases = {
      {"refused",
       false,
       {},
       Args({"get", "--host", "127.0.0.1", "--port"}) << refusedPort,
       13,
       "",
       "Nem tudtam leolvasni az időt. A hiba oka: A kapcsolat nem elérhető - ellenőrizze a "
       "soros port / IP-cím beállításait.\n"},
      {"no serial port",
       false,
       {},
       Args({"set", "--serial", "/dev/kalvoro-no-such-port"}),
       21,
       "",
       "Nem tudtam beállítani az időt. A hiba oka: A kapcsolat nem elérhető - a megnyitni kívánt "
       "soros port nem létezik.\n"},
      {"wrong prefix", true, Args({"--wrong-prefix"}), Args({"get"}), 17, "",
       "Nem tudtam leolvasni az időt. A hiba oka: A készülék nem a parancsnak megfelelő választ "
       "adta.\n"},
      {"dropped connection", true, Args({"--drop"}), Args({"get"}), 13, "",
       "Nem tudtam leolvasni az időt. A hiba oka: A kapcsolat nem elérhető - ellenőrizze a "
       "soros port / IP-cím beállításait.\n"},
      {"no valid clock value", true, Args({"--clock-offset", "1e12"}), Args({"get"}), 6,
       "1899-12-30 00:00:00\n", "A készülék válaszában nincs érvényes időérték.\n"},
      {"recovers from negative acknowledgements", true, Args({"--nack", "2"}), Args({"set"}), 0,
       kSetDone, ""},
      {"reads split and noisy answers", true, Args({"--split", "--garbage"}), Args({"get"}), 0, "",
       ""},
  };
  for (const FailureCase& c : cases) {
    // Stays null for the rows without a device, whose own arguments already name a link.
    std::unique_ptr<Devsim> devsim;
    QStringList clock = Args({"clock"}) + c.clock;
    if (c.withDevice) {
      devsim = std::make_unique<Devsim>(Args({"--listen", "127.0.0.1:0"}) + c.devsim);
      clock += devsim->Where();
    }
    const KrtRun run = Krt(clock);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out) << c.name;
    }
    // Keeps the subtraction in the next line from wrapping around. An empty expected end matches
    // whatever stderr holds.
    ASSERT_GE(run.err.size(), c.err.size()) << c.name;
    EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err) << c.name;
  }
}

TEST(KrtClock, LogsGoToTheFileTheDatabaseAndStderr) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("krt.log"));
  const QString db = dir.filePath(QStringLiteral("krt.sqlite"));
  Devsim devsim(Args({"--listen", "127.0.0.1:0"}));
  // The three outputs are asked for in one run, so that none of them can replace another.
  const KrtRun run = Krt(Args({"clock", "get", "-v", "--log"})
                         << file << QStringLiteral("--log-db") << db << devsim.Where());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("KIKULD"), std::string::npos);
  EXPECT_NE(run.err.find("VALASZ - OK"), std::string::npos);

  QFile log(file);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  EXPECT_TRUE(text.contains("KIKULD")) << text.toStdString();
  EXPECT_TRUE(text.contains("VALASZ - OK")) << text.toStdString();

  {
    QSqlDatabase sqlite =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("krt"));
    sqlite.setDatabaseName(db);
    ASSERT_TRUE(sqlite.open());
    QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM Naplo WHERE Szoveg LIKE '%VALASZ - OK%'"),
                    sqlite);
    ASSERT_TRUE(query.next());
    // One clock get makes one exchange, so exactly one record holds an accepted answer.
    EXPECT_EQ(query.value(0).toInt(), 1);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("krt"));
}

TEST(KrtClock, ADatabaseAloneGetsTheEngineLinesAndNoFileIsWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString db = dir.filePath(QStringLiteral("krt.sqlite"));
  Devsim devsim(Args({"--listen", "127.0.0.1:0"}));
  // Started directly instead of through Krt(), because the process needs a working directory of
  // its own.
  QProcess process;
  // The folder is empty, so a log file written to the current directory would turn up in the
  // listing below.
  process.setWorkingDirectory(dir.path());
  process.start(KrtPath(), Args({"clock", "get", "-v", "--log-db"}) << db << devsim.Where());
  ASSERT_TRUE(process.waitForFinished(kProcessTimeoutMs));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
  // The exact list also shows that the database leaves no journal file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("krt.sqlite")});

  QStringList records;
  {
    QSqlDatabase sqlite =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alone"));
    sqlite.setDatabaseName(db);
    ASSERT_TRUE(sqlite.open());
    // The order by id is the order in which the lines were written, which the comparison with
    // stderr depends on.
    QSqlQuery query(QStringLiteral("SELECT Szoveg FROM Naplo ORDER BY id"), sqlite);
    while (query.next()) records << query.value(0).toString();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("alone"));
  // The engine's lines as -v shows them after its time of day: no file time stamp, no line end
  // turned into blanks.
  QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QRegularExpression timeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
  // Each line must begin with a time such as "12:34:56.789 ". It is then removed, leaving the text
  // that the database is expected to hold.
  for (QString& line : lines) {
    EXPECT_TRUE(timeOfDay.match(line).hasMatch()) << line.toStdString();
    line.remove(timeOfDay);
  }
  // Joined into one string, a failure shows both sequences in full, and a missing, additional or
  // swapped record makes them differ.
  EXPECT_EQ(records.join(QLatin1Char('|')).toStdString(),
            lines.join(QLatin1Char('|')).toStdString());
  // Two empty lists would have compared equal above, so this makes sure that something was
  // recorded.
  EXPECT_FALSE(records.filter(QStringLiteral("VALASZ - OK")).isEmpty());
}

TEST(KrtClock, ADatabaseThatCannotTakeRecordsStopsTheCommandBeforeItIsSent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  {
    // The inner block closes the file, and so writes it out, before krt is pointed at it.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a database, and it stays as it is\n");
  }
  // A bare listening socket stands in for the device: a mere connection would already show that
  // krt went on with the command.
  QTcpServer device;
  ASSERT_TRUE(device.listen(QHostAddress::LocalHost, 0));
  const QStringList where{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(device.serverPort())};
  // Three paths that cannot be a database: an existing file of another kind, a folder, and a path
  // that treats a file as a folder.
  for (const QString& db : {text, dir.path(), text + QStringLiteral("/under.sqlite")}) {
    const std::string name = db.toStdString();
    const KrtRun run = Krt(Args({"clock", "set", "--log-db"}) << db << where);
    EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
    EXPECT_EQ(run.out, "") << name;
    // rfind with position 0 only looks at the very beginning, so it yields 0 exactly when stderr
    // starts with this text.
    EXPECT_EQ(run.err.rfind("krt clock: --log-db: cannot write records into '" + name + "': ", 0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // krt has ended by now, so a connection it made would already be pending and a wait of 0 ms is
    // enough to see it.
    EXPECT_FALSE(device.waitForNewConnection(0)) << name << ": the command was sent";
  }
  // krt must not have created its tables in a file that is not a database, so the content has to
  // be unchanged.
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "not a database, and it stays as it is\n");
}

TEST(KrtDevsim, ListensOnLoopbackUnlessTheNetworkIsAskedFor) {
  // A port without a host must mean loopback. The temporary Devsim lives to the end of the full
  // expression, long enough for its first line to be read.
  EXPECT_TRUE(
      Devsim(Args({"--listen", "0"})).Line().startsWith(QLatin1String("listening on 127.0.0.1:")));
  EXPECT_TRUE(Devsim(Args({"--listen", "0.0.0.0:0"}))
                  .Line()
                  .startsWith(QLatin1String("listening on 0.0.0.0:")));
}

TEST(KrtDevsim, EndsCleanlyOnSignals) {
  // An exit code of 0 means that devsim handled the signal and ended by itself; by default either
  // signal would kill it.
  for (int signal : {SIGTERM, SIGINT}) {
    Devsim devsim(Args({"--pty"}));
    EXPECT_TRUE(devsim.Line().startsWith(QLatin1String("/dev/"))) << devsim.Line().toStdString();
    EXPECT_EQ(devsim.Stop(signal), 0) << signal;
  }
}

// Ending while every device is connected closes every connection as the process ends: nothing of
// a device may react to that once it is being taken apart. Freed memory is overwritten in devsim,
// so that a use of it fails outside the sanitizers too.
TEST(KrtDevsim, DiallingDevicesEndCleanlyOnSignalsWhileConnected) {
  constexpr int kDevices = 40;
  // glibc reads this variable when a process starts, so it has to be set in the test's environment
  // before devsim is launched and inherits it.
  qputenv("MALLOC_PERTURB_", "165");
  // Removes the variable even when an ASSERT leaves the test early, so that later tests do not
  // pass it on to their processes.
  const auto restore = qScopeGuard([] { qunsetenv("MALLOC_PERTURB_"); });
  for (int signal : {SIGTERM, SIGINT}) {
    QTcpServer listener;
    // QTcpServer holds 30 pending connections by default and then stops accepting, which is fewer
    // than the 40 devices here.
    listener.setMaxPendingConnections(kDevices);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    Devsim devsim(Args({"--count"}) << QString::number(kDevices) << QStringLiteral("--dial")
                  << QStringLiteral("127.0.0.1:") + QString::number(listener.serverPort()));
    // The sockets are children of the listener, which deletes them at the end of each round, so
    // plain pointers are enough.
    std::vector<QTcpSocket*> connections;
    // One wait can bring several connections, so the pending ones are drained before waiting
    // again. When a wait times out, the loop ends and the count below reports how many devices
    // came.
    while (connections.size() < kDevices && listener.waitForNewConnection(kProcessTimeoutMs)) {
      while (QTcpSocket* socket = listener.nextPendingConnection()) connections.push_back(socket);
    }
    ASSERT_EQ(connections.size(), static_cast<size_t>(kDevices));
    EXPECT_EQ(devsim.Stop(signal), 0) << signal;
    // A sanitizer or the C library reports a memory error on stderr, so it must stay empty.
    EXPECT_EQ(devsim.Err(), "") << signal;
  }
}

// Many connections to one server would run out of one source address's ports: --source takes the
// addresses of a range in turn.
TEST(KrtDevsim, CountDevicesDialFromTheSourceAddressesInTurn) {
  // Three devices on two source addresses make the range start again: .5, .6 and then .5.
  constexpr int kDevices = 3;
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  Devsim devsim(Args({"--count", "3", "--source", "127.0.0.5-127.0.0.6", "--dial"})
                << QStringLiteral("127.0.0.1:") + QString::number(listener.serverPort()));
  // A multiset, because the connections may arrive in any order but the number from each address
  // matters.
  std::multiset<QString> sources;
  while (sources.size() < kDevices && listener.waitForNewConnection(kProcessTimeoutMs)) {
    while (QTcpSocket* socket = listener.nextPendingConnection()) {
      sources.insert(socket->peerAddress().toString());
    }
  }
  EXPECT_EQ(sources, (std::multiset<QString>{QStringLiteral("127.0.0.5"),
                                             QStringLiteral("127.0.0.5"),
                                             QStringLiteral("127.0.0.6")}));
}

TEST(KrtClock, ListenRunsTheCommandOnTheDeviceThatDialsIn) {
  for (const char* variant : {"krt", "krtw"}) {
    // Both processes have to be told the port, so it is chosen before either of them starts.
    const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
    QProcess clock;
    clock.start(
        KrtPath(),
        Args({"clock", "get", "--address", "7", "--wait", "10", "--variant", variant, "--listen"})
            << where);
    Devsim devsim(Args({"--address", "7", "--clock-offset", "3600", "--variant", variant, "--dial"})
                  << where);
    EXPECT_EQ(devsim.Line(), QStringLiteral("dialling ") + where);
    ASSERT_TRUE(clock.waitForFinished(kProcessTimeoutMs)) << variant;
    // Wraps the results of the process in a KrtRun, so that ClockOf can read them like those of a
    // Krt() call.
    const KrtRun get{clock.exitCode(), clock.readAllStandardOutput().toStdString(),
                     clock.readAllStandardError().toStdString()};
    EXPECT_EQ(get.exitCode, 0) << variant << get.err;
    EXPECT_EQ(get.out.size(), std::string("YYYY-MM-DD HH:MM:SS\n").size()) << variant;
    // The simulator runs an hour ahead, so an offset near 3600 shows that the time came from the
    // device and not from the computer.
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(ClockOf(get)), 3600, 2) << variant;
  }
}

TEST(KrtDevsim, CountDevicesDialEachOnAConnectionOfTheirOwn) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  QProcess clock;
  // The three devices have the addresses 1000 to 1002. The command asks for the first and the
  // last, so 1001 dials in without being wanted and must not disturb the others.
  clock.start(KrtPath(), Args({"clock", "get", "--address", "1000,1002", "--wait", "10",
                               "--variant", "krtw", "--json", "--listen"})
                             << where);
  Devsim devsim(Args({"--count", "3", "--first-address", "1000", "--clock-offset", "3600",
                      "--variant", "krtw", "--dial"})
                << where);
  EXPECT_EQ(devsim.Line(), QStringLiteral("dialling ") + where);
  ASSERT_TRUE(clock.waitForFinished(kProcessTimeoutMs));
  const std::string out = clock.readAllStandardOutput().toStdString();
  EXPECT_EQ(clock.exitCode(), 0) << clock.readAllStandardError().toStdString();
  // Devices on one connection would all answer the server's request there, and only the
  // first to answer would be bound.
  for (const char* address : {"\"address\":1000", "\"address\":1002"}) {
    EXPECT_NE(out.find(address), std::string::npos) << out;
  }
}

TEST(KrtClock, ListenFailuresHaveTheirOwnExitCodes) {
  // Keeps its port open for the whole test, so krt cannot bind the same one.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const QString busy = QStringLiteral("127.0.0.1:") + QString::number(taken.serverPort());
  // No --address is given, so the message names the default address, 2.
  const KrtRun cannot = Krt(Args({"clock", "get", "--listen"}) << busy);
  EXPECT_EQ(cannot.exitCode, 13) << cannot.err;
  EXPECT_EQ(cannot.err.rfind(
                "krt clock: listen:" + busy.toStdString() + " address 2: cannot listen: ", 0),
            0U)
      << cannot.err;

  const QString free = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  // The port can be bound here, but no device comes: after the wait of one second this is exit
  // code 3, apart from the 13 for a port that cannot be opened.
  const KrtRun nobody =
      Krt(Args({"clock", "get", "--address", "7", "--wait", "1", "--listen"}) << free);
  EXPECT_EQ(nobody.exitCode, 3) << nobody.err;
  // Compared in full, so that neither a second message nor a log line may appear.
  EXPECT_EQ(nobody.err, "krt clock: listen:" + free.toStdString() +
                            " address 7: no device with this address dialled in within 1 s\n");
  EXPECT_EQ(nobody.out, "");
}

// Looser than a comparison of the whole message: the text only has to name the option or word at
// fault, so its wording can change without touching this table.
struct UsageCase {
  QStringList arguments;
  const char* named;  // what the message must name
};

TEST(KrtClockAndDevsim, UsageErrorsExitTwo) {
  // Covers missing options, options that exclude each other and values out of range. Some rows
  // need working out. Counting 3 devices from 248 gives 248 and 249, then passes over 250 and
  // reaches 251, which krt does not carry. "1-9,5" names 5 twice, "9-3" runs backwards, and
  // "1-200000" is legal for krtw but holds more devices than devsim takes.
  const UsageCase cases[] = {
      {Args({"clock", "get"}), "--host"},
      {Args({"clock", "get", "--host", "h", "--serial", "/dev/x"}), "--serial"},
      {Args({"clock", "read", "--host", "h"}), "read"},
      {Args({"clock", "get", "--host", "h", "--variant", "krtv"}), "--variant"},
      {Args({"clock", "get", "--host", "h", "--port", "65536"}), "--port"},
      {Args({"clock", "get", "--serial", "/dev/x", "--port", "5"}), "--port"},
      {Args({"clock", "get", "--host", "h", "--baud", "9600"}), "--baud"},
      {Args({"clock", "get", "--host", "h", "--address", "0"}), "--address"},
      {Args({"clock", "get", "--host", "h", "--log", "/proc/no/such/dir/x.log"}), "--log"},
      {Args({"clock", "get", "--host", "h", "--listen", "1001"}), "--listen"},
      {Args({"clock", "get", "--host", "h", "--wait", "5"}), "--wait"},
      {Args({"clock", "get", "--listen", "1001", "--port", "5"}), "--port"},
      {Args({"clock", "get", "--listen", "h:0"}), "--listen"},
      {Args({"devsim", "--pty", "--dial", "h:1"}), "--dial"},
      {Args({"devsim", "--dial", "1001"}), "--dial"},
      {Args({"devsim"}), "--listen"},
      {Args({"devsim", "--pty", "--drop"}), "--drop"},
      {Args({"devsim", "--listen", "host:"}), "--listen"},
      {Args({"devsim", "--pty", "--address", "2,2"}), "--address"},
      {Args({"devsim", "--pty", "--address", "300"}), "--address"},
      {Args({"devsim", "--pty", "--offset", "soon"}), "--offset"},
      {Args({"devsim", "--pty", "--drift-ppm", "1x"}), "--drift-ppm"},
      {Args({"devsim", "--listen", "0", "--baud", "9600"}), "--baud"},
      {Args({"clock", "sync", "--host", "h"}), "--max-offset"},
      {Args({"clock", "sync", "--host", "h", "--max-offset", "-1"}), "--max-offset"},
      {Args({"clock", "get", "--host", "h", "--align"}), "--align"},
      {Args({"clock", "set", "--host", "h", "--offset"}), "--offset"},
      {Args({"clock", "set", "--host", "h", "--precise"}), "--precise"},
      {Args({"clock", "get", "--host", "h", "--address", "2,2"}), "--address"},
      {Args({"clock", "get", "--devices", "/no/such/devices.txt"}), "--devices"},
      {Args({"clock", "get", "--devices", "/dev/null", "--address", "3"}), "--address"},
      {Args({"clock", "get", "--devices", "/dev/null"}), "names no device"},
      {Args({"ports", "--ini", "/no/such/Kalvoro.ini"}), "--ini"},
      {Args({"devsim", "--pty", "--late", "-1"}), "--late"},
      {Args({"devsim", "--pty", "--latency", "150:100:5"}), "--latency"},
      {Args({"devsim", "--pty", "--latency", "150:x"}), "--latency"},
      {Args({"devsim", "--pty", "--latency", "60001"}), "--latency"},
      {Args({"devsim", "--listen", "0", "--count", "2"}), "--count"},
      {Args({"devsim", "--dial", "h:1", "--count", "2", "--address", "3"}), "--address"},
      {Args({"devsim", "--dial", "h:1", "--count", "3", "--first-address", "248"}), "--count"},
      {Args({"devsim", "--dial", "h:1", "--count", "0"}), "--count"},
      {Args({"devsim", "--dial", "h:1", "--first-address", "5"}), "--first-address"},
      {Args({"devsim", "--listen", "0", "--source", "127.0.0.2"}), "--source"},
      {Args({"devsim", "--dial", "h:1", "--source", "127.0.0.50-127.0.0.2"}), "--source"},
      {Args({"devsim", "--dial", "h:1", "--source", "localhost"}), "--source"},
      {Args({"devsim", "--dial", "h:1", "--source", "127.0.0.256"}), "--source"},
      {Args({"devsim", "--dial", "h:1", "--source", ""}), "--source"},
      {Args({"clock", "get", "--host", "h", "--address", " 5"}), "--address"},
      {Args({"serve", "--addresses", "1-9"}), "--listen"},
      {Args({"serve", "--listen", "1001"}), "--addresses"},
      {Args({"serve", "--listen", "1001", "--addresses", "9-3"}), "--addresses"},
      {Args({"serve", "--listen", "1001", "--addresses", "1-9,5"}), "--addresses"},
      {Args({"serve", "--listen", "1001", "--addresses", "251"}), "--addresses"},
      {Args({"devsim", "--listen", "0", "--address", "1-200000", "--variant", "krtw"}),
       "at most 100000"},
      {Args({"serve", "--listen", "1001", "--addresses", "1", "--recheck", "0"}), "--recheck"},
      {Args({"serve", "--listen", "1001", "--addresses", "1", "--max-offset", "x"}),
       "--max-offset"},
      {Args({"serve", "--listen", "1001", "--addresses", "1", "--ident-timeout", "-1"}),
       "--ident-timeout"},
      {Args({"serve", "--listen", "1001", "--addresses", "1", "--log-db", "/proc/no/x.db"}),
       "--log-db"},
  };
  for (const UsageCase& c : cases) {
    const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
    const KrtRun run = Krt(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << line;
    // The text is looked for anywhere in stderr, since the command's name comes before it.
    EXPECT_NE(run.err.find(c.named), std::string::npos) << line << " said: " << run.err;
  }
}

TEST(KrtClockAndDevsim, PortsAreDigitsOnlyFromOneUp) {
  // Each text contains or resembles a number that a lenient parser would accept: one that stops at
  // the first bad character reads "4714x" as 4714, and one that detects the base reads "0x10" as
  // 16.
  const char* const ports[] = {"+4711", " 4712", "4713 ", "0x10", "65536", "", "-1", "4714x"};
  for (const char* port : ports) {
    const QString where = QStringLiteral("127.0.0.1:") + QString::fromLatin1(port);
    // The same text goes through the three options that take HOST:PORT, so they cannot drift apart
    // in what they accept.
    for (const UsageCase& c :
         {UsageCase{Args({"clock", "get", "--wait", "1", "--listen"}) << where, "--listen"},
          UsageCase{Args({"devsim", "--dial"}) << where, "--dial"},
          UsageCase{Args({"devsim", "--listen"}) << where, "--listen"}}) {
      const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
      const KrtRun run = Krt(c.arguments);
      EXPECT_EQ(run.exitCode, 2) << line;
      EXPECT_NE(run.err.find(c.named), std::string::npos) << line << " said: " << run.err;
    }
  }
  // Port 0 is tested only for these two. devsim --listen accepts it as a request for a free port,
  // which other tests here depend on.
  EXPECT_EQ(Krt(Args({"clock", "get", "--listen", "127.0.0.1:0"})).exitCode, 2);
  EXPECT_EQ(Krt(Args({"devsim", "--dial", "127.0.0.1:0"})).exitCode, 2);
}

TEST(KrtClockAndDevsim, HelpNamesEveryOption) {
  // Words that the help has to mention; their order and the text around them are free. A new
  // option of a command has to be added here by hand to be covered.
  const std::vector<std::pair<QStringList, std::vector<const char*>>> cases = {
      {Args({"clock", "--help"}),
       {"krt clock", "get|set", "--host", "--port", "--serial", "--baud", "--address", "--variant",
        "--log", "--log-db", "-v", "--trace", "--timeout1", "--timeout2", "--timeout3", "--tries",
        "--connect-timeout", "Exit codes"}},
      {Args({"clock", "--help"}),
       {"--listen", "--wait", "get|set|sync", "--offset", "--precise", "--align", "--max-offset",
        "--utc", "--json", "--devices"}},
      {Args({"ports", "--help"}), {"krt ports", "--ini", "/dev/serial/by-id", "[SerialPorts]"}},
      {Args({"devsim", "--help"}),
       {"krt devsim", "--listen",       "loopback",       "0.0.0.0:PORT",  "--dial",    "--pty",
        "--address",  "--variant",      "--clock-offset", "--poll-answer", "--silent",  "--late",
        "--nack",     "--wrong-id",     "--wrong-prefix", "--garbage",     "--damaged", "--split",
        "--drop",     "SIGTERM",        "--offset",       "--drift-ppm",   "--baud",    "--json",
        "--count",    "--first-address", "--latency"}},
      {Args({"serve", "--help"}),
       {"krt serve", "--listen", "--addresses", "--variant", "--max-offset", "--align", "--recheck",
        "--ident-timeout", "--log", "--log-db", "--json", "SIGTERM", "Exit codes", "--timeout1",
        "--tries"}},
      {Args({"--help"}), {"clock", "devsim", "ports", "serve"}},
  };
  for (const auto& [arguments, mentions] : cases) {
    const KrtRun run = Krt(arguments);
    // Help that was asked for is a success and goes to stdout, unlike the usage errors above,
    // which end with 2 and write to stderr.
    EXPECT_EQ(run.exitCode, 0);
    for (const char* word : mentions) {
      EXPECT_NE(run.out.find(word), std::string::npos)
          << arguments.join(QLatin1Char(' ')).toStdString() << " lacks " << word;
    }
  }
}

}  // namespace

// The offset line: "offset +2.350 s ± 0.004 s".
struct OffsetReading {
  // Tells a missing offset line from a measured offset of zero.
  bool found = false;
  double offset = 0;
  double uncertainty = 0;
};

// Finds the offset line within the whole output and returns its two figures, or an OffsetReading
// with found false if there is none. The multiline option lets ^ and $ match at each line, which
// is needed because the time comes first. "offset +2.350 s ± 0.004 s" gives 2.35 and 0.004; a line
// without a sign or with other than three decimals does not match.
OffsetReading OffsetOf(const std::string& out) {
  static const QRegularExpression kLine(
      QStringLiteral("^offset ([+-]\\d+\\.\\d{3}) s \u00b1 (\\d+\\.\\d{3}) s$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = kLine.match(QString::fromStdString(out));
  if (!m.hasMatch()) return {};
  return {true, m.captured(1).toDouble(), m.captured(2).toDouble()};
}

// Counts how often a text occurs. The search goes on one character after the last hit, so
// overlapping occurrences count too: "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(KrtClock, GetTellsTheOffsetWithinItsUncertainty) {
  for (const TransportCase& t : kTransports) {
    Devsim devsim(t.devsim + Args({"--offset", "2.35"}));
    const KrtRun plain = Krt(Args({"clock", "get"}) + devsim.Where());
    EXPECT_EQ(Count(plain.out, "\n"), 1) << t.name << ": plain get prints the time line alone";
    for (const char* option : {"--offset", "--precise"}) {
      const KrtRun run = Krt(Args({"clock", "get", option}) + devsim.Where());
      EXPECT_EQ(run.exitCode, 0) << t.name << option << run.err;
      // With either option the offset line follows the time, so only the text up to the first line
      // end goes to ClockOf.
      EXPECT_TRUE(ClockOf({0, run.out.substr(0, run.out.find('\n')), "", 0}).isValid()) << run.out;
      const OffsetReading r = OffsetOf(run.out);
      ASSERT_TRUE(r.found) << t.name << option << " printed " << run.out;
      // The true offset must lie within the uncertainty that krt states itself. Both figures are
      // printed with three decimals, and the additional 0.002 s covers their rounding. An
      // uncertainty of 0.004 s would allow 2.344 to 2.356 s.
      EXPECT_LE(std::abs(r.offset - 2.35), r.uncertainty + 0.002) << t.name << option;
      // A huge uncertainty would satisfy the check above, so it is limited here too, and more
      // tightly for --precise.
      EXPECT_LT(r.uncertainty, option == std::string("--precise") ? 0.1 : 0.6) << t.name;
    }
  }
}

TEST(KrtClock, SyncLeavesAClockWithinTheThresholdAloneAndCorrectsOneBeyondIt) {
  struct Case {
    const char* offset;
    const char* maxOffset;
    int exitCode;
    const char* said;
    // How many set commands the device must have received.
    int sets;
  };
  // Offsets on either side of the threshold, ahead and behind: 0.2 is within 0.5 and 1.2 within 2,
  // so those clocks stay as they are, while -3 and 90 get corrected. Exit code 5 says that a
  // correction was made, so a script can tell it from 0.
  const Case cases[] = {
      {"0.2", "0.5", 0, "in sync: offset +", 0},
      {"-3", "0.5", 5, "corrected: offset -", 1},
      {"1.2", "2", 0, "in sync: offset +", 0},
      {"90", "2", 5, "corrected: offset +", 1},
  };
  for (const Case& c : cases) {
    Devsim devsim(Args({"--listen", "127.0.0.1:0", "--offset", c.offset}));
    const KrtRun run =
        Krt(Args({"clock", "sync", "--align", "--max-offset", c.maxOffset}) + devsim.Where());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.offset << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.offset << " said " << run.out;
    // The device reports every set it took: none at all while it was within the threshold.
    EXPECT_EQ(Count(devsim.Output(), "set to"), c.sets) << c.offset;
  }
}

TEST(KrtClock, JsonNamesEveryDeviceAndSaysWhatWasDone) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "2,3"}));
  // Address 4 is not simulated, so one device out of three fails. A single try keeps the wait for
  // it short.
  const KrtRun run = Krt(
      Args({"clock", "set", "--align", "--json", "--utc", "--address", "2,3,4", "--tries", "1"}) +
      devsim.Where());
  // The exit code 15 and the "error":5 in the JSON line below are two numbers for the same
  // failure, a device that does not answer.
  EXPECT_EQ(run.exitCode, 15);
  const QStringList lines =
      QString::fromStdString(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << run.out;
  // Fixes the names, the order and the format of the fields, since other programs read these
  // lines. Only the port, the measured figures and the time are left open.
  static const QRegularExpression kDone(
      QStringLiteral("^\\{\"link\":\"tcp:127\\.0\\.0\\.1:\\d+\",\"address\":[23],\"device_time\":"
                     "\"\\d{4}-\\d\\d-\\d\\d "
                     "\\d\\d:\\d\\d:\\d\\d\",\"offset\":-?\\d+\\.\\d{3},\"uncertainty\":\\d+\\.\\d{"
                     "3},\"utc\":true,"
                     "\"action\":\"set\",\"error\":0,\"error_name\":\"\",\"error_text\":\"\","
                     "\"time\":\"[^\"]+\"\\}$"));
  EXPECT_TRUE(kDone.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(kDone.match(lines[1]).hasMatch()) << lines[1].toStdString();
  // A failed device has null for what could not be measured, but keeps the same fields as the
  // others.
  EXPECT_TRUE(lines[2].contains(QString::fromUtf8(
      ",\"address\":4,\"device_time\":null,\"offset\":null,\"uncertainty\":null,\"utc\":true,"
      "\"action\":\"set\",\"error\":5,\"error_name\":\"no_answer\",\"error_text\":\"A készülék "
      "nem válaszol.\",\"time\":\"")))
      << lines[2].toStdString();
  // With --json the summary goes to stderr, so that stdout holds nothing but JSON lines; without
  // it the summary is on stdout.
  EXPECT_NE(run.err.find("3 devices: 2 set, 1 failed"), std::string::npos) << run.err;
}

// Eight devices on four links, two TCP and two pseudo-terminals, one device silent: every device
// is handled, the links at the same time, and the exit code is the worst outcome.
TEST(KrtClock, SyncDevicesHandlesEveryLinkAtOnce) {
  Devsim tcpAhead(Args({"--listen", "127.0.0.1:0", "--address", "2,3", "--offset", "4"}));
  Devsim tcp(Args({"--listen", "127.0.0.1:0", "--address", "2,3"}));
  Devsim ptyA(Args({"--pty", "--address", "5,6"}));
  Devsim ptyB(Args({"--pty", "--address", "7"}));
  // Takes the text after the last colon of the "listening on" line, which is the port.
  const auto portOf = [](Devsim& d) { return d.Line().section(QLatin1Char(':'), -1); };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("devices.txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file mixes the forms that must be accepted: with and without a variant, blank lines,
  // comments after an entry, and one serial port named first with a baud rate and then without
  // one. arg() with several values fills the places in a single pass, so a value is not searched
  // for places itself.
  file.write(QStringLiteral("# two devices ahead by 4 s\n"
                            "127.0.0.1:%1 2\n127.0.0.1:%1 3 krt\n\n"
                            "127.0.0.1:%2 2   # in sync\n127.0.0.1:%2 3\n"
                            "serial:%3@38400 5\nserial:%3 6\n"
                            "serial:%4 7\nserial:%4 8   # nobody there\n")
                 .arg(portOf(tcpAhead), portOf(tcp), ptyA.Line(), ptyB.Line())
                 .toUtf8());
  file.close();

  // Start a tenth into a second, so that every link is up well before the clocks roll over.
  QThread::msleep(static_cast<unsigned long>((1100 - QTime::currentTime().msec()) % 1000));
  // Longer answer waits than the defaults: on a loaded machine a device process may be scheduled
  // late, and only address 8 is meant to be silent.
  const KrtRun run = Krt(Args({"clock", "sync", "--max-offset", "0.5", "--json", "--timeout1",
                               "300", "--timeout2", "400", "--timeout3", "500", "--devices"})
                         << path);
  // Two clocks are corrected, which alone would give 5, but the silent device is the worse outcome
  // and decides the code.
  EXPECT_EQ(run.exitCode, 15) << run.err;
  const QStringList lines =
      QString::fromStdString(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 8) << run.out;
  // Each device measures to its second's rollover, and the devices' clocks roll over together:
  // the first device of every link is done before the second of any.
  QStringList firstLinks;
  for (int i = 0; i < 4; ++i) {
    // Cut at the quotation marks, {"link":"tcp:..." has the link's name as piece 3.
    firstLinks << lines[i].section(QLatin1Char('"'), 3, 3);
  }
  // If the first four lines came from four different links, no name is repeated and four remain.
  // Links handled one after the other would show the same name twice.
  firstLinks.removeDuplicates();
  EXPECT_EQ(firstLinks.size(), 4) << run.out;
  // The two devices 4 s ahead are set, five are left alone and address 8 fails, which adds up to
  // the eight lines.
  EXPECT_EQ(lines.filter(QStringLiteral("\"action\":\"set\",\"error\":0")).size(), 2) << run.out;
  EXPECT_EQ(lines.filter(QStringLiteral("\"action\":\"none\",\"error\":0")).size(), 5) << run.out;
  EXPECT_EQ(
      lines.filter(QStringLiteral("\"address\":8,")).filter(QStringLiteral("\"error\":5")).size(),
      1);
  EXPECT_NE(run.err.find("8 devices: 5 in sync, 2 corrected, 1 failed"), std::string::npos)
      << run.err;
  EXPECT_EQ(Count(tcpAhead.Output(), "set to"), 2);
  // The other simulators must not have received a single set, whatever krt says about them.
  EXPECT_EQ(Count(tcp.Output() + ptyA.Output() + ptyB.Output(), "set to"), 0);
}

// Ten thousand devices, each on a link of its own (one listener answers on every loopback
// address): every device is handled, and krt's memory stays that of --parallel links, not of
// ten thousand.
TEST(KrtClock, TenThousandDevicesTakeTurnsInBoundedMemory) {
  constexpr int kDevices = 10000;
  Devsim devsim(Args({"--listen", "0.0.0.0:0", "--address", "2"}));
  const QString port = devsim.Line().section(QLatin1Char(':'), -1);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("devices.txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  for (int i = 0; i < kDevices; ++i) {
    file.write(
        QStringLiteral("127.1.%1.%2:%3 2\n").arg(i / 250 + 1).arg(i % 250 + 1).arg(port).toUtf8());
  }
  file.close();

  QProcess krt;
  krt.start(KrtPath(), Args({"clock", "get", "--json", "--devices"}) << path);
  // Has a limit of its own, two minutes, because ten thousand devices take longer than a usual
  // run.
  ASSERT_TRUE(krt.waitForFinished(120000));
  // RUSAGE_CHILDREN counts only children that have ended and been waited for, so devsim, which is
  // still running, is not in the figure.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);  // krt is the only child that has ended
  const std::string err = krt.readAllStandardError().toStdString();
  EXPECT_EQ(krt.exitCode(), 0) << err;
  const QStringList lines =
      QString::fromUtf8(krt.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), kDevices);
  EXPECT_EQ(lines.filter(QStringLiteral("\"error\":0,")).size(), kDevices)
      << lines.first().toStdString();
  EXPECT_NE(err.find("10000 devices: 10000 read, 0 failed"), std::string::npos) << err;
  // About 20 MB with 64 links at a time; every link at once took about 100 MB. AddressSanitizer
  // holds freed memory back in quarantine, so there the figure says nothing of krt.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KB";
#endif
}

TEST(KrtPorts, ListsTheDevicesWithTheComNumbersOfTheSettings) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Kalvoro.ini"));
  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The key com1 is in lower case and must still be listed as COM1. The section before
  // [SerialPorts] must be skipped.
  file.write("[fMainForm]\nFormVersion=0\n[SerialPorts]\ncom1=/no/such/tty\nCOM12=/dev/ttyS0\n");
  file.close();
  const KrtRun run = Krt(Args({"ports", "--ini"}) << ini);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("settings: " + ini.toStdString() + "\n", 0), 0u) << run.out;
  // A mapping to a device that does not exist is shown and marked, not dropped.
  EXPECT_NE(run.out.find("COM1 -> /no/such/tty (does not exist)\n"), std::string::npos) << run.out;
  // COM1 is mapped away from /dev/ttyS0, COM12 onto it; COM2 still opens /dev/ttyS1.
  for (const QString& line : QString::fromStdString(run.out).split(QLatin1Char('\n'))) {
    // Which serial ports exist depends on the machine, so these lines are checked only where they
    // appear.
    if (line.startsWith(QLatin1String("/dev/ttyS0"))) {
      EXPECT_EQ(line, QStringLiteral("/dev/ttyS0  COM12"));
    }
    if (line.startsWith(QLatin1String("/dev/ttyS1"))) {
      EXPECT_EQ(line, QStringLiteral("/dev/ttyS1  COM2"));
    }
  }
  EXPECT_EQ(run.out.find("/dev/pts"), std::string::npos) << "pseudo-terminals are no ports";
}

// Devices that dial in each come over their own connection, at the same time; one that never
// dials in is a failure, and a failure is a worse outcome than a correction.
TEST(KrtClock, ListenSyncsEveryDeviceThatDialsInAndFailsForTheOneThatDoesNot) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  QProcess clock;
  clock.start(
      KrtPath(),
      Args({"clock", "sync", "--max-offset", "1", "--address", "7,8,9", "--wait", "3", "--listen"})
          << where);
  Devsim ahead(Args({"--address", "7", "--offset", "30", "--dial"}) << where);
  Devsim inSync(Args({"--address", "8", "--dial"}) << where);
  ASSERT_TRUE(clock.waitForFinished(kProcessTimeoutMs));
  const std::string out = clock.readAllStandardOutput().toStdString();
  const std::string err = clock.readAllStandardError().toStdString();
  // Exit code 3 is that of the missing device. It must win over the 5 that the correction of
  // device 7 would give.
  EXPECT_EQ(clock.exitCode(), 3) << out << err;
  // The link's name ends with the listening port and is followed by the address, so this ties the
  // correction to device 7 on this listener.
  EXPECT_NE(out.find(":" + where.section(QLatin1Char(':'), -1).toStdString() + " 7: corrected"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" 8: in sync"), std::string::npos) << out;
  // The message for the missing device goes to stderr and names the listening address, since there
  // is no connection to name.
  EXPECT_NE(err.find("krt clock: listen:" + where.toStdString() +
                     " address 9: no device with this address dialled in within 3 s"),
            std::string::npos)
      << err;
  // The failed device is counted along with the two that were handled, so the figures add up to
  // the number of addresses asked for.
  EXPECT_NE(out.find("3 devices: 1 in sync, 1 corrected, 1 failed"), std::string::npos) << out;
}
