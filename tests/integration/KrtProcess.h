#pragma once

// krt run as a process from integration tests: one run to its end, or krt devsim kept running
// for the life of an object.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <initializer_list>
#include <string>

namespace kalvoro::krt_test {

inline constexpr int kProcessTimeoutMs = 10000;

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

// krt devsim running for the life of the object; its first line says where it can be reached.
class Devsim {
 public:
  explicit Devsim(const QStringList& arguments) {
    process_.start(KrtPath(), Args({"devsim"}) + arguments);
    while (!process_.canReadLine() && process_.waitForReadyRead(kProcessTimeoutMs)) {
    }
    line_ = QString::fromUtf8(process_.readLine()).trimmed();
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

 private:
  QProcess process_;
  QString line_;
};

// A port the system just gave out and took back: free, but not fixed.
inline QString FreeLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return QString::number(probe.serverPort());
}

}  // namespace kalvoro::krt_test
