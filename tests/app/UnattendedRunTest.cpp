// `kalvoro -start` as a user runs it: the built program copied to an empty folder with its own
// Kalvoro.ini, no display, against a simulated device on a loopback TCP port.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "frames/IniFile.h"
#include "link/LinkErrors.h"
#include "protocol/KRTProtocol.h"

namespace {

using namespace kalvoro;

// RunKalvoro's time limit: its event loop quits after this many milliseconds even if the program
// is still running, which is then recorded as a failure and killed. The retries against a silent
// device have to fit into it.
constexpr int kProcessLimitMs = 20000;
const char kSetFailed[] = "Nem tudtam beállítani az időt. A hiba oka: ";

// build/ under ctest; one level above build/tests/ when started by hand.
QString BuildPath(const char* program) {
  // A variable that is set but empty counts as unset, so both fall back to the path beside this
  // test's own program.
  const QString buildDir = qEnvironmentVariable("KALVORO_BUILD_DIR");
  return (buildDir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                             : buildDir) +
         QLatin1Char('/') + QLatin1String(program);
}

// `krt devsim --listen 127.0.0.1:0` with more options; stopped when the test ends.
class Devsim {
 public:
  // Blocks until the simulator has printed its address. Port 0 lets the system pick a free port,
  // so the real number can be learned only from that output.
  explicit Devsim(const QStringList& options) {
    process_.start(BuildPath("krt"),
                   QStringList{QStringLiteral("devsim"), QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:0")} +
                       options);
    // The 10 s apply to each wait for more output, not to the whole start. The output may come in
    // pieces, so it is gathered before it is searched.
    while (process_.waitForReadyRead(10000)) {
      output_ += QString::fromUtf8(process_.readAllStandardOutput());
      const qsizetype at = output_.indexOf(QStringLiteral("listening on 127.0.0.1:"));
      if (at >= 0 && output_.indexOf(QLatin1Char('\n'), at) > at) {
        port_ = output_.mid(at + 23).section(QLatin1Char('\n'), 0, 0).toInt();
        return;
      }
    }
    ADD_FAILURE() << "krt devsim did not start: " << output_.toStdString();
  }
  ~Devsim() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  int Port() const { return port_; }

 private:
  QProcess process_;
  QString output_;
  int port_ = 0;
};

// What one run left behind. exitCode stays -1 when the program crashed or overran the limit, so a
// test expecting 0 fails too; ms is filled in either way.
struct Outcome {
  int exitCode = -1;
  std::string err;
  qint64 ms = -1;
};

// GoogleTest builds a new fixture for each test, so every test starts with a new folder holding
// the program and no settings file.
class UnattendedRun : public ::testing::Test {
 protected:
  UnattendedRun() {
    EXPECT_TRUE(QFile::copy(BuildPath("kalvoro"), folder.filePath(QStringLiteral("kalvoro"))));
  }

  std::string IniPath() const {
    return folder.filePath(QStringLiteral("Kalvoro.ini")).toStdString();
  }

  // Replaces the whole file, including what an earlier run saved. The text in more follows
  // directly on the [fMainForm] keys: a bare key=value line joins that section, while a line such
  // as [SerialPorts] opens another. The temporary stream closes at the end of the statement, so
  // the file is complete before a program is started.
  void WriteIni(int port, const std::string& more = "") {
    std::ofstream(IniPath()) << "[fMainForm]\nKRTCommsCfgFrame_ConnType=ConnTypeTCPIP\n"
                                "KRTCommsCfgFrame_IP=127.0.0.1\nKRTCommsCfgFrame_TCPPort="
                             << port << "\n"
                             << more;
  }

  // Starts the copy with no display and no platform plugin named, from another folder.
  void Start(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited display or platform choice would let the program open a window on a developer's
    // desktop and hide a dependence on one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(env);
    // The settings lie beside the program and not in the working directory, so a program that
    // looked for them in the current folder would miss them.
    process.setWorkingDirectory(QDir::tempPath());
    process.start(folder.filePath(QStringLiteral("kalvoro")), arguments);
  }

  // Runs it to its end, handling this process's events meanwhile.
  Outcome RunKalvoro() {
    // Waits in an event loop rather than in waitForFinished, because RecordingDevice lives in this
    // process: its sockets accept and answer only while events are handled here.
    QProcess process;
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a shot still pending when the run ends early is
    // dropped with the loop.
    QTimer::singleShot(kProcessLimitMs, &loop, &QEventLoop::quit);
    clock.start();
    Start(process, {QStringLiteral("-start")});
    loop.exec();
    Outcome run;
    run.ms = clock.elapsed();
    // Still running means the time limit ended the loop; an exit status other than NormalExit
    // means a crash.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "kalvoro -start did not end normally";
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError().toStdString();
    return run;
  }

  // The device's clock, minus the computer's, in seconds, as `krt clock get` reads it.
  static qint64 ClockDifference(int port, const QString& variant) {
    // Blocks without an event loop, which suits Devsim, a process of its own; a device played
    // inside this process could not answer meanwhile.
    QProcess krt;
    krt.start(BuildPath("krt"),
              {QStringLiteral("clock"), QStringLiteral("get"), QStringLiteral("--host"),
               QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--variant"), variant});
    krt.waitForFinished(10000);
    const QString shown = QString::fromUtf8(krt.readAllStandardOutput()).trimmed();
    // The text has no zone and is taken as local time, like the computer's clock it is compared
    // with. A device showing 13:00:05 at 12:00:05 gives 3600. Whole seconds and the time the read
    // takes are why callers allow a difference of 2.
    const QDateTime device = QDateTime::fromString(shown, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // secsTo returns 0 for an invalid date, which would look like a clock set right; this check is
    // what catches a failed read.
    EXPECT_TRUE(device.isValid()) << shown.toStdString();
    return QDateTime::currentDateTime().secsTo(device);
  }

  // WriteIni itself supplies the connection type, the IP and the TCP port. The other six keys and
  // the IPList count can come only from the program's own save.
  void ExpectEveryKeySaved() {
    const IniDocument ini = LoadIniFile(IniPath());
    for (const char* key :
         {"FormVersion", "rgKRTMode_ItemIndex", "chbBroadcast_Checked", "KRTCommsCfgFrame_ComPort",
          "KRTCommsCfgFrame_ConnType", "KRTCommsCfgFrame_Baudrate", "KRTCommsCfgFrame_IP",
          "KRTCommsCfgFrame_KRTAddress", "KRTCommsCfgFrame_TCPPort"}) {
      EXPECT_TRUE(ini.Value("fMainForm", key).has_value()) << key;
    }
    EXPECT_EQ(ini.Value("fMainForm\\KRTCommsCfgFrame_IPList", "Count"), "0");
  }

  QTemporaryDir folder;
};

TEST_F(UnattendedRun, SetsTheClockAndSavesTheSettings) {
  Devsim device({QStringLiteral("--clock-offset"), QStringLiteral("3600")});
  // Checked before the run as well, so that the 0 found afterwards is the program's doing.
  EXPECT_NEAR(ClockDifference(device.Port(), QStringLiteral("krt")), 3600, 2);
  WriteIni(device.Port(), "[SerialPorts]\nCOM7=/dev/ttyUSB0\n");
  const Outcome run = RunKalvoro();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NEAR(ClockDifference(device.Port(), QStringLiteral("krt")), 0, 2);
  ExpectEveryKeySaved();
  // A section that the test wrote by hand has to survive the saving of the settings.
  EXPECT_EQ(LoadIniFile(IniPath()).Value("SerialPorts", "COM7"), "/dev/ttyUSB0");
  std::printf("[ measured ] kalvoro -start against krt devsim: %lld ms in all\n",
              static_cast<long long>(run.ms));
}

TEST_F(UnattendedRun, ASilentDeviceEndsTheRunAfterTheRetries) {
  Devsim device({QStringLiteral("--silent")});
  WriteIni(device.Port());
  const Outcome run = RunKalvoro();
  // A failed set still exits with 0; the failure shows only as one line on the error output, and
  // the settings are saved all the same.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, kSetFailed + LinkErrorText(5) + "\n");
  ExpectEveryKeySaved();
  std::printf("[ measured ] kalvoro -start against a silent device: %lld ms in all\n",
              static_cast<long long>(run.ms));
}

TEST_F(UnattendedRun, SpeaksKRTWWhenItIsSelected) {
  Devsim device({QStringLiteral("--variant"), QStringLiteral("krtw"),
                 QStringLiteral("--clock-offset"), QStringLiteral("-7200")});
  WriteIni(device.Port(), "rgKRTMode_ItemIndex=1\n");
  const Outcome run = RunKalvoro();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // The device answers only KRTW: a clock that moved proves the frames were KRTW.
  EXPECT_NEAR(ClockDifference(device.Port(), QStringLiteral("krtw")), 0, 2);
  EXPECT_EQ(LoadIniFile(IniPath()).Value("fMainForm", "rgKRTMode_ItemIndex"), "1");
}

// A device played by the test: it decodes what arrives, acknowledges what asks for it, and
// notes when the acknowledgement went out.
class RecordingDevice {
 public:
  RecordingDevice() {
    codec_.SetKRTMode(PMKRTOnly);
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // Each new connection replaces and deletes the one before it.
      socket_.reset(server_.nextPendingConnection());
      QObject::connect(socket_.get(), &QTcpSocket::readyRead, socket_.get(), [this] { Read(); });
    });
    clock_.start();
  }
  int Port() const { return server_.serverPort(); }

  struct Frame {
    uint32_t to;
    TInfo info;
    std::string data;
  };
  std::vector<Frame> frames;
  // Stays -1 until an acknowledgement is sent, which the test checks before it subtracts.
  qint64 ackAt = -1;  // ms on clock()
  const QElapsedTimer& clock() const { return clock_; }

 private:
  // TCP may split or join frames, so bytes gather in buffer_ and frames are taken out until
  // ExtractFrame returns an empty string. A frame with a decoding error is neither noted nor
  // answered; one that asks for no acknowledgement is noted but not answered.
  void Read() {
    buffer_ += socket_->readAll().toStdString();
    for (std::string f; !(f = codec_.ExtractFrame(buffer_)).empty();) {
      const std::string data = codec_.DecodeFrame(f);
      if (codec_.FrameError() != 0) continue;
      frames.push_back({codec_.Cimzett(), codec_.Info(), data});
      if (codec_.Info() != kerek_nyugtat) continue;
      TKRTProtocol reply(1);
      reply.SetCimzett(250);
      // The reply swaps roles: its sender is the address the request was sent to, and it carries
      // the request's own CsomagSorszam.
      reply.SetFelado(codec_.Cimzett());
      reply.SetCsomagSorszam(codec_.CsomagSorszam());
      reply.SetInfo(pozitiv_nyugta);
      const std::string ack = reply.EncodeFrame("");
      socket_->write(ack.data(), static_cast<qint64>(ack.size()));
      // Pushes the bytes out now instead of on the next pass of the event loop, so that ackAt is
      // close to the real sending.
      socket_->flush();
      ackAt = clock_.elapsed();
    }
  }

  QTcpServer server_;
  // Declared after server_ so that it is destroyed first: the socket is the server's child, and a
  // server that went first would delete it, leaving this pointer to delete it again.
  std::unique_ptr<QTcpSocket> socket_;
  TKRTProtocol codec_{1};
  std::string buffer_;
  QElapsedTimer clock_;
};

TEST_F(UnattendedRun, EndsSoonAfterTheAcknowledgement) {
  RecordingDevice device;
  WriteIni(device.Port(), "KRTCommsCfgFrame_KRTAddress=2\n");
  const Outcome run = RunKalvoro();
  // Read from the device's clock because ackAt is on it too; run.ms counts from a different start.
  const qint64 endedAt = device.clock().elapsed();
  EXPECT_EQ(run.exitCode, 0);
  // Exactly one frame: once acknowledged, the command is not repeated. It is an ASSERT because the
  // lines below index the first frame. The time printed at the end is reported, not limited.
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].to, 2u);
  EXPECT_EQ(device.frames[0].info, kerek_nyugtat);
  ASSERT_GE(device.ackAt, 0);
  std::printf(
      "[ measured ] kalvoro -start ended %lld ms after the acknowledgement (%lld ms in "
      "all)\n",
      static_cast<long long>(endedAt - device.ackAt), static_cast<long long>(run.ms));
}

TEST_F(UnattendedRun, BroadcastsWithoutAskingForAnAcknowledgement) {
  RecordingDevice device;
  WriteIni(device.Port(), "chbBroadcast_Checked=TRUE\n");
  const Outcome run = RunKalvoro();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].to, 255u);
  EXPECT_EQ(device.frames[0].info, nem_kerek_nyugtat);
  EXPECT_EQ(device.frames[0].data.substr(0, 5), "CRTSC");
  // Five characters of "CRTSC" and the six bytes of the device time: 5 + 6 = 11.
  EXPECT_EQ(device.frames[0].data.size(), 11u);
  EXPECT_EQ(LoadIniFile(IniPath()).Value("fMainForm", "KRTCommsCfgFrame_KRTAddress"), "255");

  Devsim simulated({QStringLiteral("--clock-offset"), QStringLiteral("600")});
  // The other way to broadcast: address 255 without the check box key, which this rewrite of the
  // file has removed. The simulator's clock, 600 s ahead, must still be set.
  WriteIni(simulated.Port(), "KRTCommsCfgFrame_KRTAddress=255\n");
  EXPECT_EQ(RunKalvoro().exitCode, 0);
  EXPECT_NEAR(ClockDifference(simulated.Port(), QStringLiteral("krt")), 0, 2);
}

TEST_F(UnattendedRun, WithoutTheSwitchAndWithoutADisplayItSaysSo) {
  QProcess plain;
  Start(plain, {});
  ASSERT_TRUE(plain.waitForFinished(10000));
  EXPECT_NE(plain.exitCode(), 0);
  const QString err = QString::fromUtf8(plain.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("no display"))) << err.toStdString();
  EXPECT_EQ(err.count(QLatin1Char('\n')), 1);
  // This test never calls WriteIni, so a settings file here could come only from the program.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath())));
}

// --help and --version answer without a display and win over -start: no run, no settings file.
TEST_F(UnattendedRun, HelpAndVersionAnswerWithoutARun) {
  const struct {
    QStringList arguments;
    std::vector<const char*> mentions;
  } cases[] = {
      {{QStringLiteral("--help")}, {"Usage: kalvoro [-start]", "-start", "Kalvoro.ini", "XDG"}},
      {{QStringLiteral("-start"), QStringLiteral("-h")}, {"Usage: kalvoro [-start]"}},
      {{QStringLiteral("--version")}, {"kalvoro (Kalvoro) "}},
  };
  // All cases share one folder, so a settings file written by one would fail the later ones as
  // well.
  for (const auto& c : cases) {
    QProcess process;
    Start(process, c.arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(process.exitCode(), 0) << line;
    EXPECT_EQ(process.readAllStandardError().toStdString(), "") << line;
    const std::string out = process.readAllStandardOutput().toStdString();
    for (const char* word : c.mentions) {
      EXPECT_NE(out.find(word), std::string::npos) << line << " lacks " << word;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath()))) << line;
  }
}

}  // namespace
