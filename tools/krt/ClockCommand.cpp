// krt clock get|set|sync: reads, sets or corrects the clocks of devices through link engines,
// configured as the clock application configures them.

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

#include "ClockDevices.h"
#include "ClockFleet.h"
#include "ClockReport.h"
#include "Command.h"
#include "LogOptions.h"
#include "Progress.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "log/LogMemo.h"
#include "log/NaploComponent.h"
#include "platform/qt/QtPlatform.h"

namespace kalvoro::krt {

namespace {

constexpr int kMsPerSecond = 1000;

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
      ValueOption("baud",
                  "Baud rate of the serial port (with --devices: of those that name none). "
                  "Default 38400.",
                  "B", "38400"),
      ValueOption("address",
                  "Device address, or several comma-separated (devices on the same line, "
                  "handled one after the other). Default 2. 255 broadcasts: set then expects "
                  "no acknowledgement, and get takes the first answer.",
                  "A[,A...]", "2"),
      ValueOption("devices",
                  "The devices to handle instead of --host, --serial, --listen and --address: "
                  "a text file with one device per line, \"HOST:PORT ADDRESS [krt|krtw]\" or "
                  "\"serial:DEVICE[@BAUD] ADDRESS [krt|krtw]\" ('#' starts a comment). Devices "
                  "on different links are handled at the same time.",
                  "FILE"),
      ValueOption("parallel",
                  "--devices: links handled at the same time at most; the others wait their "
                  "turn. Default 64.",
                  "N", "64"),
  });
  parser.addOptions(FrameAndWaitOptions());
  parser.addOptions({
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
      {QStringLiteral("offset"),
       QStringLiteral("get: also print \"offset +2.350 s \u00b1 0.004 s\", the device's clock "
                      "minus the computer's, from one read (to half a second).")},
      {QStringLiteral("precise"),
       QStringLiteral("get, sync: measure the offset to the millisecond: read until the "
                      "device's second rolls over (about 1 s, at most 2 s).")},
      {QStringLiteral("align"),
       QStringLiteral("set, sync: send the next whole second so that it arrives at the device "
                      "on that second's boundary (one read measures the round trip); a lost "
                      "acknowledgement is tried again at a later second with a fresh time.")},
      ValueOption("max-offset",
                  "sync: set the clock only when the offset is beyond SECONDS (below 1 the "
                  "offset is measured with --precise). Exit code 0 when nothing was done, 5 "
                  "when the clock was set.",
                  "SECONDS"),
      {QStringLiteral("utc"),
       QStringLiteral("The devices keep UTC: compare with and set the computer's clock in UTC "
                      "instead of local time.")},
      {QStringLiteral("json"),
       QStringLiteral("One compact JSON object per device per line, with the keys link, "
                      "address, device_time, offset, uncertainty, utc, action, error, "
                      "error_text.")},
      {{QStringLiteral("v"), QStringLiteral("verbose")},
       QStringLiteral("Print the packet log lines on stderr.")},
      {QStringLiteral("trace"),
       QStringLiteral("Like -v, and also log the raw bytes of every chunk and frame, and poll "
                      "traffic.")},
  });
  parser.addPositionalArgument(
      QStringLiteral("get|set|sync"),
      QStringLiteral("get prints the device's time as YYYY-MM-DD HH:MM:SS; set sends it the "
                     "computer's local time and prints \"%1\"; sync measures the offset and "
                     "sets the clock only beyond --max-offset")
          .arg(QString::fromUtf8(kClockSetDone)));
}

int IntOption(const QCommandLineParser& parser, const char* name, int max) {
  return static_cast<int>(NumberOption(parser, QString::fromLatin1(name), max));
}

// The devices the options name, checked before anything is opened.
std::vector<DeviceEntry> Devices(const QCommandLineParser& parser) {
  const bool tcp = parser.isSet(QStringLiteral("host"));
  const bool serial = parser.isSet(QStringLiteral("serial"));
  const bool listen = parser.isSet(QStringLiteral("listen"));
  const bool file = parser.isSet(QStringLiteral("devices"));
  if (tcp + serial + listen + file != 1) {
    throw UsageError(QStringLiteral("give one of --host, --serial, --listen or --devices"));
  }
  const struct {
    const char* option;
    bool allowed;
    const char* with;
  } linkOptions[] = {
      {"port", tcp, "--host"},
      {"connect-timeout", tcp || file, "--host or --devices"},
      {"wait", listen, "--listen"},
      {"address", !file, "--host, --serial or --listen"},
  };
  for (const auto& o : linkOptions) {
    if (!o.allowed && parser.isSet(QString::fromLatin1(o.option))) {
      throw UsageError(QStringLiteral("--%1 goes with %2 only").arg(o.option, o.with));
    }
  }
  if (parser.isSet(QStringLiteral("baud")) && !serial && !file) {
    throw UsageError(QStringLiteral("--baud goes with --serial or --devices only"));
  }
  const TKRTMode mode = VariantOption(parser, QStringLiteral("variant"));
  const int baud = IntOption(parser, "baud", INT32_MAX);
  if (file) return ReadDeviceFile(parser.value(QStringLiteral("devices")), mode, baud);
  DeviceLink link;
  if (listen) {
    link.kind = DeviceLink::kListen;
    std::tie(link.host, link.port) = HostPortOption(parser, QStringLiteral("listen"), 1);
  } else if (tcp) {
    link.host = parser.value(QStringLiteral("host")).toStdString();
    link.port = IntOption(parser, "port", 65535);
  } else {
    link.kind = DeviceLink::kSerial;
    link.device = parser.value(QStringLiteral("serial")).toStdString();
    link.baud = baud;
  }
  std::vector<DeviceEntry> devices;
  for (const int address : AddressList(parser.value(QStringLiteral("address")))) {
    devices.push_back({link, address, mode});
  }
  return devices;
}

// What the options ask of each device.
ClockRequest Request(const QCommandLineParser& parser, const QString& action) {
  ClockRequest request;
  request.task = action == QLatin1String("get")   ? ClockTask::kGet
                 : action == QLatin1String("set") ? ClockTask::kSet
                                                  : ClockTask::kSync;
  const auto flag = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  const struct {
    const char* option;
    bool allowed;
    const char* with;
  } taskOptions[] = {
      {"offset", request.task == ClockTask::kGet, "get"},
      {"precise", request.task != ClockTask::kSet, "get and sync"},
      {"align", request.task != ClockTask::kGet, "set and sync"},
      {"max-offset", request.task == ClockTask::kSync, "sync"},
  };
  for (const auto& o : taskOptions) {
    if (!o.allowed && flag(o.option)) {
      throw UsageError(QStringLiteral("--%1 goes with %2 only").arg(o.option, o.with));
    }
  }
  request.offset = flag("offset");
  request.precise = flag("precise");
  request.align = flag("align");
  if (request.task == ClockTask::kSync) {
    const QString text = RequiredValue(parser, QStringLiteral("max-offset"));
    bool ok = false;
    request.maxOffset = text.toDouble(&ok);
    if (!ok || !std::isfinite(request.maxOffset) || request.maxOffset < 0) {
      throw UsageError(
          QStringLiteral("--max-offset must be a number of seconds, 0 or more, not '%1'")
              .arg(text));
    }
  }
  // A device kept in UTC is compared with the computer's clock in UTC.
  if (flag("utc")) request.clockShift = -QDateTime::currentDateTime().offsetFromUtc();
  return request;
}

// Timeouts and tries the options override, for every engine.
void ApplyOverrides(const QCommandLineParser& parser, TKRTComms& engine) {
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

// The packet log: into a file and a database through the logging component (with only a
// database, the component writes records and no file), and on stderr.
void AttachLogs(const QCommandLineParser& parser, TKRTComms& engine, TNaploComponent& naplo,
                LogMemo& memo) {
  if (OpenLogs(parser, naplo)) engine.SetNaploKomponens(&naplo);
  const bool trace = parser.isSet(QStringLiteral("trace"));
  if (trace || parser.isSet(QStringLiteral("v"))) engine.SetTrafficMemo(&memo);
  engine.SetLogRawBytes(trace);
  engine.SetLogPollTraffic(trace);
}

}  // namespace

int RunClock(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Reads (get) or sets (set) the clock of KRT devices over TCP/IP or a serial port, or\n"
      "over the connection a device opens itself (--listen), with the clock application's\n"
      "link settings; sync sets a clock only when it is off by more than --max-offset.\n"
      "Offsets are the device's clock minus the computer's, in seconds. Several devices\n"
      "(--address 2,3,7 on one link, or --devices FILE) are handled one after the other on\n"
      "one link and at the same time on different links, and a summary line ends the run.\n"
      "A failure is reported on stderr as the application's sentence, such as\n"
      "\"Nem tudtam leolvasni az időt. A hiba oka: A készülék nem válaszol.\"\n"
      "Exit codes (the worst of all devices): 0 done (sync: within the threshold); 2 bad\n"
      "arguments; 3 --listen: the device did not dial in within --wait; 5 sync: the clock was\n"
      "set; 6 the device answered without a valid clock value (the line printed is then\n"
      "1899-12-30 00:00:00); 10 + the link error code when the command failed (13 no\n"
      "connection, also when --listen cannot listen; 15 the device does not answer, 17 wrong\n"
      "answer, 21 the serial port does not exist, ...; 109 above 99)."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("clock"), arguments)) return kExitOk;
  const QString action = SinglePositional(parser, QStringLiteral("get|set|sync"));
  if (action != QLatin1String("get") && action != QLatin1String("set") &&
      action != QLatin1String("sync")) {
    throw UsageError(QStringLiteral("expects get, set or sync, not '%1'").arg(action));
  }
  const std::vector<DeviceEntry> devices = Devices(parser);

  // Declared before the engines, which let go of them when they go.
  QtPlatform platform;
  TNaploComponent naplo;
  StderrMemo memo;
  FleetSettings settings;
  settings.request = Request(parser, action);
  settings.connectTimeoutMs = IntOption(parser, "connect-timeout", INT32_MAX);
  settings.waitMs = IntOption(parser, "wait", INT32_MAX / kMsPerSecond) * kMsPerSecond;
  settings.parallel = IntOption(parser, "parallel", INT32_MAX);
  if (settings.parallel == 0) throw UsageError(QStringLiteral("--parallel must be at least 1"));
  settings.configure = [&](TKRTComms& engine) {
    ApplyOverrides(parser, engine);
    AttachLogs(parser, engine, naplo, memo);
  };
  ReportStyle style;
  style.json = parser.isSet(QStringLiteral("json"));
  style.utc = parser.isSet(QStringLiteral("utc"));
  style.named = devices.size() > 1;
  Progress progress("clock", devices.size());
  settings.onResult = [&](const DeviceResult& result) {
    progress.Clear();
    PrintResult(settings.request, result, style);
    progress.Step();
  };
  // Every engine is configured (log files checked, numbers read) before anything is sent.
  const std::vector<DeviceResult> results = RunFleet(platform, devices, settings);
  progress.Clear();
  int exitCode = kExitOk;
  for (const DeviceResult& result : results) exitCode = WorseExitCode(exitCode, result.exitCode);
  if (devices.size() > 1 || parser.isSet(QStringLiteral("devices"))) {
    std::fprintf(style.json ? stderr : stdout, "%s\n",
                 SummaryLine(settings.request, results).c_str());
  }
  return exitCode;
}

}  // namespace kalvoro::krt
