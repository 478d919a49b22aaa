#pragma once

// krt run as a process from integration tests: one run to its end, or krt devsim kept running
// for the life of an object.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kalvoro::krt_test {

inline constexpr int kProcessTimeoutMs = 10000;

// Every moment krt prints: ISO 8601 with milliseconds and the UTC offset.
inline constexpr char kTimePattern[] =
    "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d";

// KALVORO_BUILD_DIR names the build folder under ctest; by hand, it is the one above tests/.
inline QString KrtPath() {
  const QString buildDir = qEnvironmentVariable("KALVORO_BUILD_DIR");
  return (buildDir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                             : buildDir) +
         QStringLiteral("/krt");
}

inline QStringList Args(std::initializer_list<const char*> words) {
  QStringList list;
  for (const char* word : words) list << QString::fromUtf8(word);
  return list;
}

// The lines of a text that are not empty.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  }
  return lines;
}

struct KrtRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  qint64 elapsedMs = 0;
};

inline KrtRun Krt(const QStringList& arguments) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(KrtPath(), arguments);
  if (!process.waitForFinished(kProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "krt " << arguments.join(QLatin1Char(' ')).toStdString()
                  << " did not finish normally";
    return {};
  }
  return {process.exitCode(), process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString(), clock.elapsed()};
}

// krt devsim running for the life of the object; its first line says where it can be reached
// (on stderr after "krt devsim: " with --json, whose stdout holds JSON only).
class Devsim {
 public:
  explicit Devsim(const QStringList& arguments) {
    const bool json = arguments.contains(QStringLiteral("--json"));
    process_.setReadChannel(json ? QProcess::StandardError : QProcess::StandardOutput);
    process_.start(KrtPath(), Args({"devsim"}) + arguments);
    while (!process_.canReadLine() && process_.waitForReadyRead(kProcessTimeoutMs)) {
    }
    line_ = QString::fromUtf8(process_.readLine()).trimmed();
    if (json) {
      EXPECT_TRUE(line_.startsWith(QLatin1String("krt devsim: "))) << line_.toStdString();
      line_.remove(0, static_cast<int>(std::strlen("krt devsim: ")));
    }
    process_.setReadChannel(QProcess::StandardOutput);
    EXPECT_FALSE(line_.isEmpty()) << "devsim said nothing";
  }
  ~Devsim() { Stop(SIGTERM); }

  // Ends it with the signal; its exit code, or -1 when it did not end normally.
  int Stop(int signal) {
    if (process_.state() == QProcess::NotRunning) return process_.exitCode();
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    if (!process_.waitForFinished(kProcessTimeoutMs) ||
        process_.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    return process_.exitCode();
  }
  const QString& Line() const { return line_; }
  std::string Err() { return process_.readAllStandardError().toStdString(); }
  // What it printed after its first line, so far.
  std::string Output() {
    process_.waitForReadyRead(100);
    return process_.readAllStandardOutput().toStdString();
  }
  // What krt clock needs to reach the devices: --host/--port or --serial.
  QStringList Where() const {
    if (line_.startsWith(QLatin1String("listening on "))) {
      return {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
              line_.section(QLatin1Char(':'), -1)};
    }
    return {QStringLiteral("--serial"), line_};
  }
  // The link krt names when it reaches the devices as Where() says.
  std::string Link() const {
    if (line_.startsWith(QLatin1String("listening on "))) {
      return "tcp:127.0.0.1:" + line_.section(QLatin1Char(':'), -1).toStdString();
    }
    return "serial:" + line_.toStdString();
  }

 private:
  QProcess process_;
  QString line_;
};

inline constexpr int kServeWaitMs = 15000;

// krt serve running until Stop(); its stdout lines as they come.
class Serve {
 public:
  explicit Serve(const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process_.setProcessEnvironment(environment);
    process_.start(KrtPath(), Args({"serve"}) + arguments);
    EXPECT_TRUE(process_.waitForStarted(kProcessTimeoutMs));
  }
  ~Serve() {
    if (process_.state() != QProcess::NotRunning) Stop();
  }

  // Waits until n lines in all have come, or the wait ran out; the lines so far.
  const std::vector<std::string>& Lines(size_t n, int waitMs = kServeWaitMs) {
    const QDeadlineTimer deadline(waitMs);
    while (lines_.size() < n && !deadline.hasExpired()) {
      while (process_.canReadLine()) {
        lines_.push_back(process_.readLine().trimmed().toStdString());
      }
      if (lines_.size() < n) process_.waitForReadyRead(100);
    }
    return lines_;
  }

  // SIGTERM (or another signal); the exit code, or -1 when it did not end normally.
  int Stop(int signal = SIGTERM) {
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    if (!process_.waitForFinished(kProcessTimeoutMs) ||
        process_.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    while (process_.canReadLine()) lines_.push_back(process_.readLine().trimmed().toStdString());
    return process_.exitCode();
  }
  std::string Err() { return process_.readAllStandardError().toStdString(); }
  qint64 Pid() const { return process_.processId(); }

 private:
  QProcess process_;
  std::vector<std::string> lines_;
};

// A port the system just gave out and took back: free, but not fixed.
inline QString FreeLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return QString::number(probe.serverPort());
}

}  // namespace kalvoro::krt_test
