// krt serve as a process as Prometheus and systemd see it: its /metrics scraped over loopback
// while krt devsim devices dial in, checked against its JSON lines (and by promtool when it is
// installed); its notices on stderr; what it tells a NOTIFY_SOCKET.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace kalvoro::krt_test {
namespace {

// The whole answer to request, once the service has closed the connection.
std::string Http(const QString& port, const std::string& request) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port.toUShort());
  // This text begins like no HTTP status line, so a failed connection fails the callers' prefix
  // checks and shows up in their messages.
  if (!socket.waitForConnected(kProcessTimeoutMs)) return "not connected";
  socket.write(request.data(), static_cast<qint64>(request.size()));
  // Ends when the service closes the connection, or when nothing new has come for five seconds;
  // the limit holds for each wait, not for the whole answer. What arrived before the close is
  // still in the buffer for readAll().
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
  }
  return socket.readAll().toStdString();
}

// Checks the status and content type, then returns the text after the first empty line. Without
// one it returns an empty text, from which Samples() gets an empty map and Sample() a NaN, so the
// callers' comparisons fail too.
std::string Scrape(const QString& port) {
  const std::string answer = Http(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  const size_t body = answer.find("\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos);
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// The samples of a scrape by name and labels, as written.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  for (const std::string& line : Lines(text)) {
    // Lines() leaves out empty lines, so there is a first character to look at; # starts the HELP
    // and TYPE lines of the Prometheus text format.
    if (line[0] == '#') continue;
    // Split at the last space, since label values may hold spaces themselves: a line ending in
    // result="ok"} 3 gives everything up to the brace as key and 3 as value. A timestamp after the
    // value would be taken for the value.
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// NaN equals nothing and fails ordered comparisons, so an absent sample fails whichever check it
// is used in instead of passing as 0.
double Sample(const std::map<std::string, double>& samples, const std::string& name) {
  const auto it = samples.find(name);
  return it == samples.end() ? NAN : it->second;
}

// The search resumes one character after each find, so overlapping finds count: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(KrtServeMetrics, AScrapeAgreesWithTheJsonLinesAndNothingElseIsServed) {
  const QString port = FreeLoopbackPort();
  const QString metricsPort = FreeLoopbackPort();
  const QString where = QStringLiteral("127.0.0.1:") + port;
  Serve serve(Args({"--addresses", "1-10", "--max-offset", "0.5", "--ident-timeout", "1", "--json",
                    "--metrics"})
              << metricsPort << QStringLiteral("--listen") << where);
  // A client that sends half a head and nothing more holds nothing up.
  QTcpSocket slow;
  // The Serve constructor waits for the process to start, not for its ports to listen, so early
  // attempts may be refused. abort() puts the socket back to unconnected, which the next
  // connectToHost() needs.
  for (const QDeadlineTimer deadline(kServeWaitMs);
       slow.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired();) {
    slow.abort();
    slow.connectToHost(QStringLiteral("127.0.0.1"), metricsPort.toUShort());
    if (!slow.waitForConnected(1000)) QThread::msleep(20);
  }
  ASSERT_EQ(slow.state(), QAbstractSocket::ConnectedState);
  slow.write("GET /metr");
  // No event loop runs here; without this wait the bytes could stay in the socket's own buffer.
  ASSERT_TRUE(slow.waitForBytesWritten(kProcessTimeoutMs));
  QElapsedTimer slowFor;
  slowFor.start();

  Devsim corrected(Args({"--count", "3", "--first-address", "1", "--offset", "5", "--dial"})
                   << where);
  Devsim inSync(Args({"--count", "2", "--first-address", "4", "--dial"}) << where);
  Devsim mute(Args({"--address", "9", "--identify-only", "--dial"}) << where);
  Devsim stranger(Args({"--address", "77", "--dial"}) << where);
  // One line each for devices 1 to 5 and 9: three set, two left alone, one failed read. Device 77
  // is outside 1-10 and adds none. The reference is to serve's own list, which later calls can
  // extend.
  const std::vector<std::string>& lines = serve.Lines(6);
  ASSERT_EQ(lines.size(), 6u) << serve.Err();

  // Scraped after the sixth line, so that the counters and the lines tell of the same checks.
  const std::string text = Scrape(metricsPort);
  const std::map<std::string, double> samples = Samples(text);
  std::map<std::string, int> checks;
  int offsets = 0;
  int roundTrips = 0;
  for (const std::string& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string action = o.value(QStringLiteral("action")).toString().toStdString();
    const bool failed = o.value(QStringLiteral("error")).toInt() != 0;
    // Builds the key exactly as Samples() stores it, label order included: action set with error 0
    // gives krt_serve_checks_total{action="set",result="ok"}.
    ++checks["krt_serve_checks_total{action=\"" + action + "\",result=\"" +
             (failed ? "failed" : "ok") + "\"}"];
    // Relies on serve writing null when it has no offset: a key left out is undefined in Qt, not
    // null, and would be counted here.
    if (!o.value(QStringLiteral("offset")).isNull()) {
      ++offsets;
      const std::string address = std::to_string(o.value(QStringLiteral("address")).toInt());
      EXPECT_NEAR(Sample(samples, "krt_serve_device_offset_seconds{address=\"" + address + "\"}"),
                  o.value(QStringLiteral("offset")).toDouble(), 0.0005)
          << line;
    }
    roundTrips += !o.value(QStringLiteral("round_trip")).isNull();
  }
  EXPECT_EQ(checks.size(), 3u) << text;  // set ok, none ok, read failed
  for (const auto& [name, n] : checks) EXPECT_EQ(Sample(samples, name), n) << name << "\n" << text;
  // The loop above only compares two outputs of the same process; this pins the number itself,
  // devices 1 to 3 being 5 s off with 0.5 allowed.
  EXPECT_EQ(Sample(samples, "krt_serve_checks_total{action=\"set\",result=\"ok\"}"), 3);
  EXPECT_EQ(Sample(samples, "krt_serve_offset_seconds_count"), offsets);
  // Histogram buckets are cumulative, so the one for +Inf has to equal the count.
  EXPECT_EQ(Sample(samples, "krt_serve_offset_seconds_bucket{le=\"+Inf\"}"), offsets);
  EXPECT_EQ(Sample(samples, "krt_serve_round_trip_seconds_count"), roundTrips);
  EXPECT_EQ(Sample(samples, "krt_serve_devices_bound"), 6);
  // A lower bound, because device 77 comes and goes and may be connected at the moment of the
  // scrape.
  EXPECT_GE(Sample(samples, "krt_serve_connections"), 6);
  EXPECT_EQ(Count(text, "krt_serve_device_drift_ppm{"), 0) << "one check each tells no drift";

  const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
  if (!promtool.isEmpty()) {
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    check.write(QByteArray::fromStdString(text));
    // promtool reads its input to the end, so it would keep waiting if the channel stayed open.
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(kProcessTimeoutMs));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
  }

  const struct {
    const char* request;
    const char* status;
  } others[] = {
      {"GET /metrics/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  // The slow client has not been read from yet, so these requests also show that others are
  // answered after it came.
  for (const auto& other : others) {
    EXPECT_EQ(Http(metricsPort, other.request).rfind(other.status, 0), 0u) << other.request;
  }
  const std::string head = Http(metricsPort, "HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "no body for HEAD";

  // The slow client is answered 408 and closed five seconds after it came.
  ASSERT_TRUE(slow.waitForDisconnected(kServeWaitMs));
  // The timer started a little after the service accepted the connection, hence a floor somewhat
  // below five seconds.
  EXPECT_GE(slowFor.elapsed(), 4500);
  EXPECT_EQ(slow.readAll().toStdString().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);

  EXPECT_EQ(serve.Stop(), 0);
  // Read after the process has ended, so that nothing is missed, and kept in a variable because
  // Err() empties the buffer.
  const std::string err = serve.Err();
  EXPECT_NE(err.find("krt serve: metrics on http://127.0.0.1:" + metricsPort.toStdString() +
                     "/metrics\n"),
            std::string::npos)
      << err;
  // Device 77 dials again each time its connection is closed, within one second at most once.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("krt serve: Device 77 from 127\\.0\\.0\\.1:\\d+ is "
                                                "not served\\.\n"))
                  .match(QString::fromStdString(err))
                  .hasMatch())
      << err;
  // The 1 s is the --ident-timeout given above; the port is left open because the system picks it
  // for the dialling side.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("krt serve: No identification from "
                                                "127\\.0\\.0\\.1:\\d+ in 1 s, closing it\\."))
                  .match(QString::fromStdString(err))
                  .hasMatch())
      << err;
}

TEST(KrtServeMetrics, TellsTheDriftOfADeviceItChecksAgain) {
  const QString metricsPort = FreeLoopbackPort();
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  // 0.01 minutes: every 0.6 s.
  Serve serve(
      Args({"--addresses", "3", "--max-offset", "0.5", "--recheck", "0.01", "--json", "--metrics"})
      << QStringLiteral("127.0.0.1:") + metricsPort << QStringLiteral("--listen") << where);
  // 5000 ppm is 5 ms per second, 3 ms between checks. Ten checks span about 5.4 s and 27 ms, far
  // below the allowed 0.5 s, so no correction is due while the drift is measured.
  Devsim device(Args({"--address", "3", "--drift-ppm", "5000", "--dial"}) << where);
  ASSERT_EQ(serve.Lines(10).size(), 10u) << serve.Err();
  const double ppm =
      Sample(Samples(Scrape(metricsPort)), "krt_serve_device_drift_ppm{address=\"3\"}");
  // 30 percent either way, since a few seconds of measuring leave the rate rough.
  EXPECT_GT(ppm, 3500);
  EXPECT_LT(ppm, 6500);
  EXPECT_EQ(serve.Stop(), 0);
}

TEST(KrtServeMetrics, AMetricsPortThatCannotBeListenedOnIsAUsageError) {
  // Stays open for the whole test, so that the first row's port is taken when krt tries it.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const QString port = QString::number(taken.serverPort());
  const struct {
    QString value;
    const char* message;
  } rows[] = {
      {port, "krt serve: --metrics: cannot listen on 127.0.0.1:"},
      {QStringLiteral("nohost:9100"), "krt serve: --metrics: cannot listen on nohost:9100: "},
      {QStringLiteral("0"), "krt serve: --metrics must be [HOST:]PORT with PORT 1..65535"},
      {QStringLiteral("x:"), "krt serve: --metrics must be [HOST:]PORT"},
  };
  for (const auto& row : rows) {
    // The device port is a free one, which leaves --metrics as the only argument to object to.
    const KrtRun run = Krt(Args({"serve", "--addresses", "1", "--listen"})
                           << QStringLiteral("127.0.0.1:") + FreeLoopbackPort()
                           << QStringLiteral("--metrics") << row.value);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // Only the beginning is compared; what follows, such as the port or the system's reason, may
    // vary.
    EXPECT_EQ(run.err.rfind(row.message, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("listening"), std::string::npos) << "nothing served";
  }
}

// A Unix datagram socket of the test's own stands for systemd's.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated; a longer
    // path would be cut.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // recv() gives up after 100 ms, which lets Next() look at its deadline even when nothing
    // arrives.
    timeval wait{0, 100 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() { close(fd_); }

  // The next datagram that satisfies match, within waitMs; "" when none came.
  std::string Next(const std::function<bool(const std::string&)>& match, int waitMs = 10000) {
    // Datagrams that do not match are taken off the socket and only remembered in received_, so
    // calls must ask for messages in the order they arrive.
    for (const QDeadlineTimer deadline(waitMs); !deadline.hasExpired();) {
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::string datagram(buffer, static_cast<size_t>(n));
      received_.push_back(datagram);
      if (match(datagram)) return datagram;
    }
    return {};
  }
  const std::vector<std::string>& Received() const { return received_; }

 private:
  std::string path_;
  int fd_ = -1;
  // Each datagram Next() took, matching or not, in order of arrival.
  std::vector<std::string> received_;
};

TEST(KrtServeMetrics, TellsSystemdItIsReadyHowItStandsThatItLivesAndThatItStops) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("notify")).toStdString();
  // Bound before serve starts, since a datagram sent to a path nobody has bound is lost.
  NotifySocket notify(path);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(path));
  // 400000 microseconds are 0.4 s, short enough for a sign of life to fall well within the ten
  // seconds Next() waits.
  environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--addresses", "1-2", "--listen"}) << where, environment);
  // The inner lambda keeps only the pointer, which is enough because the callers pass string
  // literals.
  const auto starts = [](const char* head) {
    return [head](const std::string& d) { return d.rfind(head, 0) == 0; };
  };
  // Waiting for this before any device dials in is what makes the zeros in the status certain.
  EXPECT_EQ(notify.Next(starts("READY=1")),
            "READY=1\nSTATUS=0 devices bound, 0 connections (0 unidentified)");
  Devsim devices(Args({"--count", "2", "--first-address", "1", "--dial"}) << where);
  EXPECT_EQ(notify.Next(starts("STATUS=2 devices bound")),
            "STATUS=2 devices bound, 2 connections (0 unidentified)");
  EXPECT_EQ(notify.Next(starts("WATCHDOG=1")), "WATCHDOG=1");
  EXPECT_EQ(serve.Stop(), 0);
  // serve has ended by now, but its last datagram is still queued in this socket.
  EXPECT_EQ(notify.Next(starts("STOPPING=1")), "STOPPING=1");
  // The status changed seldom, and never twice within a second.
  const std::vector<std::string>& all = notify.Received();
  // The status inside the READY datagram is on its second line, so it is not counted here.
  EXPECT_LE(std::count_if(all.begin(), all.end(), starts("STATUS=")), 3);
}

}  // namespace
}  // namespace kalvoro::krt_test
