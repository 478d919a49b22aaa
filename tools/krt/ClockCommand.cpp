// krt clock get|set: reads or sets a device's clock through the link engine, configured as the
// clock application configures it.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>

#include "Command.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "log/LogMemo.h"
#include "log/NaploComponent.h"
#include "platform/qt/QtPlatform.h"
#include "protocol/DeviceTime.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

namespace {

constexpr const char* kSetDone = kClockSetDone;
constexpr const char* kSetFailed = kClockSetFailed;
constexpr const char* kReadFailed = kClockReadFailed;
constexpr int kBroadcastAddress = 255;
constexpr int kCheckMs = 1;
constexpr int kDrainTimeoutMs = 1000;
constexpr int kMsPerSecond = 1000;
constexpr uint16_t kNoConnection = 3;  // link error: the link is not available

// The engine's packet log lines on stderr as they come. Packet bytes are Latin-1 characters,
// written as UTF-8 so that every byte takes one column.
class StderrMemo : public LogMemo {
 public:
  void AppendLine(const std::string& line) override {
    const QByteArray text =
        QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
  }
  void ScrollToEnd() override {}
};

QCommandLineOption ValueOption(const char* name, const char* description, const char* value,
                               const char* defaultValue = nullptr) {
  QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(description),
                            QString::fromLatin1(value));
  if (defaultValue != nullptr) option.setDefaultValue(QString::fromLatin1(defaultValue));
  return option;
}

void AddOptions(QCommandLineParser& parser) {
  parser.addOptions({
      ValueOption("host", "Device (or serial server) to reach over TCP/IP.", "HOST"),
      ValueOption("port", "TCP port, 1..65535. Default 1001.", "PORT", "1001"),
      ValueOption("serial", "Serial port device to open instead, such as /dev/ttyUSB0.", "DEVICE"),
      ValueOption("listen",
                  "Wait for the device to dial in instead: listen on PORT of HOST (default: "
                  "every interface), and run the command once the device with --address has "
                  "identified itself.",
                  "[HOST:]PORT"),
      ValueOption("wait", "--listen: how long to wait for the device. Default 60.", "SECONDS",
                  "60"),
      ValueOption("baud", "Baud rate of the serial port. Default 38400.", "B", "38400"),
      ValueOption("address",
                  "Device address. Default 2. 255 broadcasts: set then expects no "
                  "acknowledgement, and get takes the first answer.",
                  "A", "2"),
      ValueOption("variant", "Frame variant: krt or krtw. Default krt.", "krt|krtw", "krt"),
      ValueOption("timeout1", "Answer wait after the first transmission. Default 110.", "MS"),
      ValueOption("timeout2", "Answer wait after the second transmission. Default 160.", "MS"),
      ValueOption("timeout3",
                  "Answer wait after every later transmission, and how long a command waits "
                  "for a link that is down. Default 230.",
                  "MS"),
      ValueOption("tries", "Transmissions of the command at most. Default 3.", "N"),
      ValueOption("connect-timeout",
                  "TCP: how long to wait for the connection before the command is handed to "
                  "the engine. A refused attempt ends the wait at once. Default 5000.",
                  "MS", "5000"),
      ValueOption("log",
                  "Append the packet log to FILE (time-stamped lines, through a logging "
                  "component).",
                  "FILE"),
      ValueOption("log-db",
                  "Write the packet log as records of the table Naplo in the SQLite file FILE "
                  "(fields Datum, Ido, Tul, Szint, Szoveg). Alone it writes only records; with "
                  "--log each record holds the file's time-stamped line. A FILE that cannot "
                  "take records ends the command with exit code 2 before anything is sent.",
                  "FILE"),
      {{QStringLiteral("v"), QStringLiteral("verbose")},
       QStringLiteral("Print the packet log lines on stderr.")},
      {QStringLiteral("trace"),
       QStringLiteral("Like -v, and also log the raw bytes of every chunk and frame, and poll "
                      "traffic.")},
  });
  parser.addPositionalArgument(
      QStringLiteral("get|set"),
      QStringLiteral("get prints the device's time as YYYY-MM-DD HH:MM:SS; set sends it the "
                     "computer's local time and prints \"%1\"")
          .arg(QString::fromUtf8(kSetDone)));
}

int IntOption(const QCommandLineParser& parser, const char* name, int max) {
  return static_cast<int>(NumberOption(parser, QString::fromLatin1(name), max));
}

// The log file must be writable: logging itself never says that it is not.
QString WritableFile(const QCommandLineParser& parser, const char* option) {
  const QString path = parser.value(QString::fromLatin1(option));
  QFile file(path);
  if (!file.open(QIODevice::Append)) {
    throw UsageError(
        QStringLiteral("--%1: cannot write '%2': %3").arg(option, path, file.errorString()));
  }
  return path;
}

// Everything the options say about the link, checked before anything is opened.
void Configure(const QCommandLineParser& parser, TKRTComms& engine, TKRTTCPServer& server) {
  const bool tcp = parser.isSet(QStringLiteral("host"));
  const bool serial = parser.isSet(QStringLiteral("serial"));
  const bool listen = parser.isSet(QStringLiteral("listen"));
  if (tcp + serial + listen != 1) {
    throw UsageError(QStringLiteral("give one of --host, --serial or --listen"));
  }
  const struct {
    const char* option;
    bool allowed;
    const char* with;
  } linkOptions[] = {
      {"port", tcp, "--host"},
      {"connect-timeout", tcp, "--host"},
      {"baud", serial, "--serial"},
      {"wait", listen, "--listen"},
  };
  for (const auto& o : linkOptions) {
    if (!o.allowed && parser.isSet(QString::fromLatin1(o.option))) {
      throw UsageError(QStringLiteral("--%1 goes with %2 only").arg(o.option, o.with));
    }
  }
  if (listen) {
    const auto [host, port] = HostPortOption(parser, QStringLiteral("listen"), 1);
    server.SetListenAddress(host);
    server.SetPort(port);
    engine.SetWsServerMode(true);
    engine.SetKRTTCPServer(&server);
  }
  if (tcp) {
    engine.SetHost(parser.value(QStringLiteral("host")).toStdString());
    engine.SetPort(IntOption(parser, "port", 65535));
  } else if (serial) {
    engine.SetSerialDevice(parser.value(QStringLiteral("serial")).toStdString());
    engine.SetBaud(IntOption(parser, "baud", INT32_MAX));
  }
  const int address = IntOption(parser, "address", INT32_MAX);
  if (address == 0) throw UsageError(QStringLiteral("--address must not be 0"));
  engine.SetKRTAddress(address);
  engine.SetKRTMode(VariantOption(parser, QStringLiteral("variant")));
  server.SetKRTMode(engine.KRTMode());  // the identification request speaks the same variant
  const struct {
    const char* option;
    void (TKRTComms::*set)(int);
  } overrides[] = {
      {"timeout1", &TKRTComms::SetTimeout_1},
      {"timeout2", &TKRTComms::SetTimeout_2},
      {"timeout3", &TKRTComms::SetTimeout_3},
      {"tries", &TKRTComms::SetMax_tries_cmd},
  };
  for (const auto& o : overrides) {
    if (parser.isSet(QString::fromLatin1(o.option))) {
      (engine.*o.set)(IntOption(parser, o.option, INT32_MAX));
    }
  }
}

// The records must be writable: logging itself never says that they are not.
void WritableDatabase(const QCommandLineParser& parser, TNaploComponent& naplo) {
  const QString path = parser.value(QStringLiteral("log-db"));
  naplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString()));
  const std::string problem = naplo.Naplo().DBNaplo().WriteProblem();
  if (!problem.empty()) {
    throw UsageError(QStringLiteral("--log-db: cannot write records into '%1': %2")
                         .arg(path, QString::fromStdString(problem)));
  }
}

// The packet log: into a file and a database through the logging component (with only a
// database, the component writes records and no file), and on stderr.
void AttachLogs(const QCommandLineParser& parser, TKRTComms& engine, TNaploComponent& naplo,
                LogMemo& memo) {
  const bool toFile = parser.isSet(QStringLiteral("log"));
  const bool toDB = parser.isSet(QStringLiteral("log-db"));
  naplo.SetLogFile(toFile ? WritableFile(parser, "log").toStdString() : std::string());
  if (toDB) {
    WritableDatabase(parser, naplo);
    naplo.SetLogEvertythingToDB(true);
  }
  if (toFile || toDB) {
    naplo.SetLogging(true);
    engine.SetNaploKomponens(&naplo);
  }
  const bool trace = parser.isSet(QStringLiteral("trace"));
  if (trace || parser.isSet(QStringLiteral("v"))) engine.SetTrafficMemo(&memo);
  engine.SetLogRawBytes(trace);
  engine.SetLogPollTraffic(trace);
}

// Runs the event loop until done() holds or timeoutMs pass, checking every millisecond.
void RunUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  deadline.start(timeoutMs);
  check.start(kCheckMs);
  loop.exec();
}

}  // namespace

int RunClock(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Reads (get) or sets (set) the clock of a KRT device over TCP/IP or a serial port, or\n"
      "over the connection the device opens itself (--listen), with the clock application's\n"
      "link settings. A failure is reported on stderr as the application's sentence, such as\n"
      "\"Nem tudtam leolvasni az időt. A hiba oka: A készülék nem válaszol.\"\n"
      "Exit codes: 0 done; 2 bad arguments; 3 --listen: the device did not dial in within --wait;\n"
      "6 get: the device answered without a valid clock value (the line printed is then\n"
      "1899-12-30 00:00:00); 10 + the link error code when the command failed (13 no connection,\n"
      "also when --listen cannot listen; 15 the device does not answer, 17 wrong answer, 21 the\n"
      "serial port does not exist, ...; 109 above 99)."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("clock"), arguments)) return kExitOk;
  const QString action = SinglePositional(parser, QStringLiteral("get|set"));
  if (action != QLatin1String("get") && action != QLatin1String("set")) {
    throw UsageError(QStringLiteral("expects get or set, not '%1'").arg(action));
  }

  // Declared before the engine, which lets go of them when it goes.
  QtPlatform platform;
  TNaploComponent naplo;
  StderrMemo memo;
  TKRTTCPServer server(platform);  // with --listen only
  TKRTComms engine(platform);
  ApplyClockEngineSettings(engine);
  Configure(parser, engine, server);
  AttachLogs(parser, engine, naplo, memo);
  server.SetNaploKomponens(engine.NaploKomponens());
  const int connectTimeout = IntOption(parser, "connect-timeout", INT32_MAX);
  const int waitMs = IntOption(parser, "wait", INT32_MAX / kMsPerSecond) * kMsPerSecond;

  engine.SetActive(true);
  if (engine.WsServerMode()) {
    server.SetActive(true);
    if (!server.Active()) {
      std::fprintf(stderr, "krt clock: cannot listen on %s: %s\n",
                   parser.value(QStringLiteral("listen")).toLocal8Bit().constData(),
                   server.ListenError().c_str());
      return LinkErrorExit(kNoConnection);
    }
    // The command is queued only once the device is there, so that the engine's short
    // no-connection wait cannot fail it while the device has yet to dial in.
    RunUntil([&] { return engine.Connected(); }, waitMs);
    if (!engine.Connected()) {
      std::fprintf(stderr, "krt clock: no device with address %d dialled in within %d s\n",
                   engine.KRTAddress(), waitMs / kMsPerSecond);
      return kExitNoDevice;
    }
  } else if (!engine.Host().empty()) {
    // A TCP connection comes up some time after the switch-on: wait for it, or for its failure
    // (which the engine reports to nobody, so its state is watched), so that the engine's short
    // no-connection wait does not fail a link that is merely slow.
    RunUntil([&] { return !engine.Connecting(); }, connectTimeout);
  }

  std::optional<int> exitCode;
  QEventLoop loop;
  auto finish = [&](int code) {
    exitCode = code;
    loop.quit();
  };
  auto fail = [&](const char* sentence, uint16_t code) {
    std::fprintf(stderr, "%s%s\n", sentence, LinkErrorText(static_cast<int16_t>(code)).c_str());
    finish(LinkErrorExit(code));
  };

  if (action == QLatin1String("get")) {
    engine.SendCommand(
        "CRTGC", 0, "ARTGC",
        [&](const std::string& answer, uint16_t, int32_t) {
          const TDateTime time = DecodeDeviceTime(answer, 6);
          std::printf("%s\n", FormatDateTime(time).c_str());
          if (time == 0) {
            std::fputs("krt clock: the device's answer holds no valid clock value\n", stderr);
          }
          finish(time == 0 ? kExitNoClockValue : kExitOk);
        },
        [&](const std::string&, uint16_t code, int32_t) { fail(kReadFailed, code); }, 2, 0, false);
  } else {
    auto done = [&](const std::string&, uint16_t code, int32_t) {
      if (code != 0) return fail(kSetFailed, code);
      std::printf("%s\n", kSetDone);
      finish(kExitOk);
    };
    const std::string command = "CRTSC" + EncodeDeviceTime(platform.Now());
    if (engine.KRTAddress() == kBroadcastAddress) {
      engine.SendAndForget(command, 0, done, 1);
    } else {
      engine.SendCommand(command, 0, "", done, done, 1, 0, false);
    }
  }
  if (!exitCode) loop.exec();
  // A command sent without waiting (a broadcast) ends once its bytes are queued: let them leave
  // before the port closes with the program. Dialled-in connections are closed instead, each
  // after what is queued on it.
  RunUntil([&] { return engine.PortObject().BytesToWrite() == 0; }, kDrainTimeoutMs);
  if (engine.WsServerMode()) {
    server.SetActive(false);
    RunUntil([&] { return server.ClientCount() == 0; }, kDrainTimeoutMs);
  }
  return *exitCode;
}

}  // namespace kalvoro::krt
