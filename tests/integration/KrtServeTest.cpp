// krt serve as a process with krt devsim processes dialling in over loopback: which clocks it
// sets, which it only reads, whom it reports as failed, and how it ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace kalvoro::krt_test {
namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Handled {
  std::vector<std::string> actions;  // in the order handled
  std::vector<int> errors;
};

std::map<int, Handled> ByAddress(const std::vector<std::string>& lines) {
  std::map<int, Handled> handled;
  for (const std::string& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    Handled& h = handled[o.value(QStringLiteral("address")).toInt()];
    h.actions.push_back(o.value(QStringLiteral("action")).toString().toStdString());
    h.errors.push_back(o.value(QStringLiteral("error")).toInt());
  }
  return handled;
}

struct Group {
  int first;
  int count;
  const char* offset;
  bool identifyOnly;
  const char* expected;  // the action of each device's first line
  int error;
};

TEST(KrtServe, CorrectsEveryDeviceBeyondTheThresholdOnceAndSurvivesMisbehaviour) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("serve.log"));
  const QString port = FreeLoopbackPort();
  const QString where = QStringLiteral("127.0.0.1:") + port;
  Serve serve(Args({"--addresses", "1-50", "--max-offset", "2", "--json", "--log"})
              << log << QStringLiteral("--listen") << where);

  const Group groups[] = {
      {1, 10, "30", false, "set", 0},    {11, 10, "-10", false, "set", 0},
      {21, 10, "0.5", false, "none", 0}, {31, 10, "-1.2", false, "none", 0},
      {41, 5, "0", true, "read", 5},     {46, 5, "5", false, "set", 0},
  };
  std::vector<std::unique_ptr<Devsim>> devsims;
  for (const Group& g : groups) {
    QStringList arguments = Args({"--count"})
                            << QString::number(g.count) << QStringLiteral("--first-address")
                            << QString::number(g.first) << QStringLiteral("--offset") << g.offset
                            << QStringLiteral("--dial") << where;
    if (g.identifyOnly) arguments << QStringLiteral("--identify-only");
    devsims.push_back(std::make_unique<Devsim>(arguments));
  }
  // Connections that never identify themselves: a damaged frame, and bytes with no frame at all.
  const QByteArray junkBytes[] = {QByteArray("\x01\x02no frame here\x03\r\n\xff\xfe", 20),
                                  QByteArray("plain junk without an end")};
  QTcpSocket junk[2];
  for (int i = 0; i < 2; ++i) {
    junk[i].connectToHost(QStringLiteral("127.0.0.1"), port.toUShort());
    ASSERT_TRUE(junk[i].waitForConnected(kProcessTimeoutMs));
    junk[i].write(junkBytes[i]);
    ASSERT_TRUE(junk[i].waitForBytesWritten(kProcessTimeoutMs));
  }
  ASSERT_EQ(serve.Lines(50).size(), 50u) << serve.Err();

  // The devices of the last group dial again, on new connections, now that their clocks are
  // right: they are handled again and only read.
  Devsim again(Args({"--count", "5", "--first-address", "46", "--dial"}) << where);
  const std::vector<std::string>& lines = serve.Lines(55);
  ASSERT_EQ(lines.size(), 55u) << serve.Err();

  static const QRegularExpression kKeys(
      QStringLiteral(
          "^\\{\"link\":\"dial:127\\.0\\.0\\.1:\\d+\",\"address\":\\d+,\"device_time\":[^,]+,"
          "\"offset\":[^,]+,\"uncertainty\":[^,]+,\"utc\":false,\"action\":\"\\w+\","
          "\"round_trip\":(null|0\\.\\d{3}),\"error\":\\d+,"
          "\"error_name\":\"\\w*\",\"error_text\":\"[^\"]*\",\"time\":\"%1\"\\}$")
          .arg(QString::fromLatin1(kTimePattern)));
  for (const std::string& line : lines) {
    EXPECT_TRUE(kKeys.match(QString::fromStdString(line)).hasMatch()) << line;
  }
  const std::map<int, Handled> handled = ByAddress(lines);
  ASSERT_EQ(handled.size(), 50u);
  for (const Group& g : groups) {
    for (int address = g.first; address < g.first + g.count; ++address) {
      const Handled& h = handled.at(address);
      const size_t times = g.first == 46 ? 2 : 1;
      ASSERT_EQ(h.actions.size(), times) << address;
      EXPECT_EQ(h.actions.front(), g.expected) << address;
      EXPECT_EQ(h.errors.front(), g.error) << address;
      if (times == 2) {
        EXPECT_EQ(h.actions.back(), "none") << address;
      }
    }
  }

  EXPECT_EQ(serve.Stop(), 0);
  // Each device beyond the threshold took exactly one new time; no other device took any.
  const int sets[] = {10, 10, 0, 0, 0, 5};
  for (size_t i = 0; i < devsims.size(); ++i) {
    EXPECT_EQ(Count(devsims[i]->Output(), "set to"), sets[i]) << "group " << i;
  }
  EXPECT_EQ(Count(again.Output(), "set to"), 0);

  // The log holds every connection from its arrival to its closing at the end.
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  const int clients = Count(text, "New client from ");
  EXPECT_GE(clients, 57) << text;
  EXPECT_EQ(Count(text, " disconnected."), clients);
  EXPECT_GE(Count(text, "Erroneous package from "), 1);
  EXPECT_GE(Count(text, "Unidentified data from "), 1);
  EXPECT_EQ(Count(text, " is device "), 55);
}

TEST(KrtServe, ADeviceThatDialsAgainWhileItIsHandledIsHandledAgainAfterwards) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("serve.log"));
  Serve serve(Args({"--addresses", "60", "--json", "--log"})
              << log << QStringLiteral("--listen") << where);
  // The first connection's device identifies itself and then keeps its job waiting for
  // answers; the device dials again meanwhile, and answers on the new connection.
  Devsim mute(Args({"--address", "60", "--identify-only", "--dial"}) << where);
  // Once it is bound its job waits 0.5 s for answers that never come.
  QFile file(log);  // made by krt serve, once it has read its options
  std::string text;
  for (const QDeadlineTimer deadline(kServeWaitMs);
       text.find(" is device 60") == std::string::npos && !deadline.hasExpired();
       QThread::msleep(10)) {
    if (file.isOpen() || file.open(QIODevice::ReadOnly)) text += file.readAll().toStdString();
  }
  ASSERT_NE(text.find(" is device 60"), std::string::npos) << text;
  Devsim answering(Args({"--address", "60", "--offset", "0.3", "--dial"}) << where);
  ASSERT_EQ(serve.Lines(2).size(), 2u) << serve.Err();
  const std::vector<std::string>& lines = serve.Lines(3, 2000);
  ASSERT_EQ(lines.size(), 2u) << lines.back();
  const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
  EXPECT_EQ(last.value(QStringLiteral("action")).toString(), QStringLiteral("none")) << lines[1];
  EXPECT_EQ(last.value(QStringLiteral("error")).toInt(), 0) << lines[1];
  EXPECT_EQ(serve.Stop(), 0);
}

// Devices behind a slow link (a round trip of 0.3-0.5 s, far beyond the engine's own waits):
// every one is set once, none is reported failed, and each line tells the link's round trip.
TEST(KrtServe, SetsDevicesBehindASlowLinkOnceEachAndTellsTheRoundTrip) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--addresses", "1-3", "--max-offset", "0.5", "--align", "--json", "--listen"})
              << where);
  Devsim devices(Args({"--count", "3", "--first-address", "1", "--offset", "5", "--latency",
                       "150:100", "--dial"})
                 << where);
  const std::vector<std::string>& lines = serve.Lines(3);
  ASSERT_EQ(lines.size(), 3u) << serve.Err();
  for (const std::string& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_EQ(o.value(QStringLiteral("action")).toString(), QStringLiteral("set")) << line;
    EXPECT_EQ(o.value(QStringLiteral("error")).toInt(), 0) << line;
    EXPECT_GE(o.value(QStringLiteral("round_trip")).toDouble(), 0.3) << line;
  }
  EXPECT_EQ(serve.Stop(), 0);
  EXPECT_EQ(Count(devices.Output(), "set to"), 3);
}

TEST(KrtServe, ChecksADeviceThatStaysConnectedAgainEveryRecheckPeriod) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  // 0.01 minutes: every 0.6 s.
  Serve serve(Args({"--addresses", "3", "--recheck", "0.01", "--listen"}) << where);
  Devsim device(Args({"--address", "3", "--offset", "9", "--dial"}) << where);
  const std::vector<std::string>& lines = serve.Lines(3);
  ASSERT_EQ(lines.size(), 3u) << serve.Err();
  EXPECT_NE(lines[0].find(" 3: corrected: offset +"), std::string::npos) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(" 3: in sync: offset "), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 dial:127\\.0\\.0\\.1:\\d+ 3: ")
                                     .arg(QString::fromLatin1(kTimePattern)))
                  .match(QString::fromStdString(lines[0]))
                  .hasMatch())
      << lines[0];
  EXPECT_EQ(serve.Stop(), 0);
}

// A peer that never identifies itself is closed once --ident-timeout has run out; SIGTERM ends
// the service with its log written out.
TEST(KrtServe, ClosesASilentPeerAfterTheIdentTimeoutAndWritesItsLogWhenStopped) {
  const QString port = FreeLoopbackPort();
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("serve.log"));
  Serve serve(Args({"--addresses", "5", "--ident-timeout", "1", "--log"})
              << log << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:") + port);
  QTcpSocket silent;
  for (const QDeadlineTimer deadline(kServeWaitMs);
       silent.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired();) {
    silent.abort();
    silent.connectToHost(QStringLiteral("127.0.0.1"), port.toUShort());
    if (!silent.waitForConnected(1000)) QThread::msleep(20);
  }
  ASSERT_EQ(silent.state(), QAbstractSocket::ConnectedState);
  const std::string peer = "127.0.0.1:" + std::to_string(silent.localPort());
  QElapsedTimer open;
  open.start();
  ASSERT_TRUE(silent.waitForDisconnected(kServeWaitMs));
  EXPECT_GE(open.elapsed(), 900);
  EXPECT_EQ(serve.Stop(SIGTERM), 0);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  EXPECT_EQ(Count(text, "No identification from " + peer + " in 1 s, closing it."), 1) << text;
  EXPECT_EQ(Count(text, "Client from " + peer + " disconnected."), 1) << text;
}

// Listed addresses cost nothing until their device dials in: four billion of them start at once,
// in a few megabytes; a device in the range gets its engine when it identifies itself.
TEST(KrtServe, RangesOfAnySizeCostNothingUntilTheirDevicesDialIn) {
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--addresses", "2-3000000000", "--variant", "krtw", "--json", "--listen"})
              << where);
  const QString status = QStringLiteral("/proc/%1/status").arg(serve.Pid());
  Devsim device(Args({"--address", "2000000000", "--variant", "krtw", "--offset", "5", "--dial"})
                << where);
  const std::vector<std::string>& lines = serve.Lines(1);
  ASSERT_EQ(lines.size(), 1u) << serve.Err();
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
  EXPECT_EQ(o.value(QStringLiteral("address")).toInteger(), 2000000000) << lines[0];
  EXPECT_EQ(o.value(QStringLiteral("action")).toString(), QStringLiteral("set")) << lines[0];
  QFile file(status);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString rss = QString::fromLatin1(file.readAll())
                          .section(QStringLiteral("VmHWM:"), 1)
                          .section(QStringLiteral("kB"), 0, 0)
                          .trimmed();
  // AddressSanitizer's shadow memory and quarantine make the figure say nothing of krt there.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(rss.toLongLong(), 50 * 1024) << "kB at most";
#endif
  EXPECT_EQ(serve.Stop(), 0);
}

}  // namespace
}  // namespace kalvoro::krt_test
