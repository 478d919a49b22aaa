/*
 * Declares the shared command-line options, turns them into checked values and sets engines up
 * from these. A command calls AddDeviceOptions with its groups, parses, and then passes the same
 * groups to LinkOption and ReadEngineOptions, which use them to tell what was declared. The
 * resulting DeviceLink and EngineOptions go to SetUpEngine, together with a LogOutlets that
 * several engines can share. Bad option values are reported by throwing UsageError, whereas
 * LinkProblem returns its finding as text.
 */
#include "DeviceOptions.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <cstdio>

#include "Command.h"
#include "Values.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "link/RoundTrip.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

namespace {

constexpr int kMsPerSecond = 1000;

QString Name(const char* option) {
  return QString::fromLatin1(option);
}

// True only when the option stood on the command line: isSet ignores default values, so a --port
// left at 1001 does not count as given.
bool Given(const QCommandLineParser& parser, const char* option) {
  return parser.isSet(Name(option));
}

// The log file must be writable: logging itself never says that it is not.
QString WritableFile(const QCommandLineParser& parser, const char* option) {
  const QString path = parser.value(Name(option));
  QFile file(path);
  // Opening for append creates a missing file and keeps the content of an existing one, so an
  // earlier log survives this probe. QFile closes it again at the end of the function.
  if (!file.open(QIODevice::Append)) {
    throw UsageError(
        QStringLiteral("--%1: cannot write '%2': %3").arg(option, path, file.errorString()));
  }
  return path;
}

// --host takes no port: the devices file does ("HOST:PORT"), and so does --listen.
std::string HostOption(const QCommandLineParser& parser) {
  const QString host = parser.value(QStringLiteral("host"));
  // Exactly one colon means HOST:PORT; an IPv6 address such as ::1 has two or more and passes. For
  // "box:1001" the message suggests --host box --port 1001.
  if (host.count(QLatin1Char(':')) == 1) {
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    throw UsageError(QStringLiteral("--host takes the host alone, not '%1': give the port with "
                                    "--port (--host %2 --port %3)")
                         .arg(host, host.left(colon), host.mid(colon + 1)));
  }
  if (host.isEmpty()) throw UsageError(QStringLiteral("--host must name a host"));
  return host.toStdString();
}

}  // namespace

// Each set bit of groups declares one block of options, so kTalkOptions runs five of them. Some
// defaults stand in several places, such as the text given to the parser, the help and the fields
// of DeviceLink or EngineOptions, and have to be changed together.
void AddDeviceOptions(QCommandLineParser& parser, unsigned groups) {
  if (groups & kLinkOptions) {
    parser.addOptions({
        ValueOption("host",
                    "Device (or serial server) to reach over TCP/IP; the port goes "
                    "with --port.",
                    "HOST"),
        ValueOption("port", "TCP port, 1..65535. Default 1001.", "PORT", "1001"),
        ValueOption("serial", "Serial port device to open instead, such as /dev/ttyUSB0.",
                    "DEVICE"),
        ValueOption("baud",
                    "Baud rate of the serial port (with --devices: of the lines that "
                    "name none). Default 38400.",
                    "B", "38400"),
    });
  }
  if (groups & kDialInOptions) {
    parser.addOptions({
        ValueOption("listen",
                    "Wait for the device to dial in instead: listen on PORT of HOST (default: "
                    "every interface), and go on once the device with --address has identified "
                    "itself.",
                    "[HOST:]PORT"),
        ValueOption("wait", "With --listen: how long to wait for the device. Default 60.",
                    "SECONDS", "60"),
        ValueOption("connect-timeout",
                    "TCP: how long to wait for the connection before the command is handed to "
                    "the engine. A refused attempt ends the wait at once. Default 5000.",
                    "MS", "5000"),
    });
  }
  if (groups & kDevicesFile) {
    parser.addOption(ValueOption(
        "devices",
        "The devices to handle instead of --host, --serial, --listen and --address: a text file "
        "(a pipe or - for standard input too) with one device per line, \"HOST:PORT ADDRESS "
        "[krt|krtw]\" or \"serial:DEVICE[@BAUD] ADDRESS [krt|krtw]\" ('#' starts a comment). "
        "Devices on different links are handled at the same time.",
        "FILE"));
  }
  if (groups & kVariantOption) {
    parser.addOption(
        ValueOption("variant", "Frame variant: krt or krtw. Default krt.", "krt|krtw", "krt"));
  }
  // The waits and --tries get no default value here: an absent one must stay distinct from a given
  // one, since a single given timeout switches off the pacing by round trip.
  if (groups & kEngineOptions) {
    parser.addOptions({
        ValueOption("timeout1",
                    "Answer wait after the first transmission. Default: it follows the link's "
                    "round trip (smoothed + 4 x its variation, 110 to 10000; doubled after an "
                    "unanswered wait until an answer is timed, and until then a command's last "
                    "wait lasts until it has waited 3 s in all); any of --timeout1/2/3 fixes "
                    "all three waits instead (110, 160, 230 unless given).",
                    "MS"),
        ValueOption("timeout2", "Answer wait after the second transmission (fixed: 160).", "MS"),
        ValueOption("timeout3",
                    "Answer wait after every later transmission, and how long a command waits "
                    "for a link that is down (fixed: 230).",
                    "MS"),
        ValueOption("tries",
                    "Transmissions of a command (default 3) and of a poll (default 1) at most.",
                    "N"),
        {QStringLiteral("ack"),
         QStringLiteral("Acknowledge the packets that ask for an acknowledgement (Nyugtazas).")},
    });
  }
  if (groups & kLogOptions) {
    parser.addOptions({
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
  }
  if (groups & kHistoryOptions) {
    parser.addOptions({
        ValueOption("history",
                    "Add one record per device handled to the clock history in the SQLite file "
                    "FILE (UTC time, link, address, variant, device time, offset, uncertainty, "
                    "round trip, action, error), for krt fleet. A FILE that cannot take records "
                    "ends the command with exit code 2 before anything is sent.",
                    "FILE"),
        ValueOption("history-days", "With --history: remove the records older than N days. Default 400.",
                    "N", "400"),
    });
  }
  if (groups & kJsonOption) {
    parser.addOption({QStringLiteral("json"),
                      QStringLiteral("Print one compact JSON object per line and nothing else "
                                     "on stdout (messages go to stderr). Every object about a "
                                     "device has the keys link, address, error, error_name and "
                                     "error_text; moments are ISO 8601 with milliseconds and "
                                     "the UTC offset.")});
  }
}

std::string DeviceLink::Name() const {
  switch (kind) {
    case kSerial:
      return "serial:" + device;
    case kListen:
      return "listen:" + (host.empty() ? std::string("0.0.0.0") : host) + ":" +
             std::to_string(port);
    case kDial:
      return "dial:" + host + ":" + std::to_string(port);
    case kTcp:
      break;
  }
  return "tcp:" + host + ":" + std::to_string(port);
}

std::optional<DeviceLink> LinkOption(const QCommandLineParser& parser, unsigned groups) {
  // --listen and --devices are looked up only if their group was declared, because asking the
  // parser about an option it does not know makes Qt print a warning.
  const bool dialIn = (groups & kDialInOptions) != 0;
  const bool devices = (groups & kDevicesFile) != 0;
  const bool tcp = Given(parser, "host");
  const bool serial = Given(parser, "serial");
  const bool listen = dialIn && Given(parser, "listen");
  const bool file = devices && Given(parser, "devices");
  // Each bool adds 0 or 1. A sum of 0 means that no link was named; --host together with --serial
  // gives 2 and is refused as well.
  if (tcp + serial + listen + file != 1) {
    throw UsageError(QStringLiteral("give one of --host, --serial%1%2")
                         .arg(dialIn ? QStringLiteral(", --listen") : QString(),
                              devices ? QStringLiteral(", --devices") : QString()));
  }
  // Each row holds an option, whether the chosen link admits it, and what the message names. With
  // --serial and --port the first row fails, since tcp is false: "--port goes with --host only".
  const struct {
    const char* option;
    bool allowed;
    const char* with;
  } companions[] = {
      {"port", tcp, "--host"},
      {"baud", serial || file, devices ? "--serial or --devices" : "--serial"},
      {"wait", listen, "--listen"},
      {"connect-timeout", tcp || file, devices ? "--host or --devices" : "--host"},
  };
  for (const auto& c : companions) {
    // The list of given names is searched directly, since a row may hold an option that this
    // command did not declare, such as wait without kDialInOptions. Defaults are not in that list
    // either, so they trigger nothing.
    if (!c.allowed && parser.optionNames().contains(Name(c.option))) {
      throw UsageError(QStringLiteral("--%1 goes with %2 only").arg(c.option, c.with));
    }
  }
  if (file) return std::nullopt;
  DeviceLink link;
  if (listen) {
    link.kind = DeviceLink::kListen;
    std::tie(link.host, link.port) = HostPortOption(parser, QStringLiteral("listen"), 1);
  } else if (tcp) {
    link.host = HostOption(parser);
    link.port = PortOption(parser, QStringLiteral("port"));
  } else {
    link.kind = DeviceLink::kSerial;
    link.device = parser.value(QStringLiteral("serial")).toStdString();
    link.baud = PositiveOption(parser, QStringLiteral("baud"));
  }
  return link;
}

// Starts from the defaults of EngineOptions and overwrites only what the command declared and the
// user gave. The early returns keep undeclared options from being asked for.
EngineOptions ReadEngineOptions(const QCommandLineParser& parser, unsigned groups) {
  EngineOptions options;
  if (groups & kVariantOption) options.variant = VariantOption(parser, QStringLiteral("variant"));
  if (!(groups & kEngineOptions)) return options;
  const struct {
    const char* option;
    // A pointer to member lets one loop fill four fields. An option that was not given leaves its
    // optional empty, and SetUpEngine then does not touch that engine setting.
    std::optional<int> EngineOptions::*value;
  } overrides[] = {
      {"timeout1", &EngineOptions::timeout1},
      {"timeout2", &EngineOptions::timeout2},
      {"timeout3", &EngineOptions::timeout3},
      {"tries", &EngineOptions::tries},
  };
  for (const auto& o : overrides) {
    if (Given(parser, o.option)) options.*o.value = PositiveOption(parser, Name(o.option));
  }
  options.ack = Given(parser, "ack");
  if (!(groups & kDialInOptions)) return options;
  if (Given(parser, "connect-timeout")) {
    options.connectTimeoutMs = PositiveOption(parser, QStringLiteral("connect-timeout"));
  }
  if (Given(parser, "wait")) {
    // The upper bound keeps the product within an int: 2147483 s times 1000 is 2147483000 ms, just
    // below INT32_MAX at 2147483647. Zero is accepted.
    options.dialInWaitMs = static_cast<int>(NumberOption(parser, QStringLiteral("wait"), 0,
                                                         INT32_MAX / kMsPerSecond)) *
                           kMsPerSecond;
  }
  return options;
}

void LogOutlets::StderrMemo::AppendLine(const std::string& line) {
  const QByteArray text =
      QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())).toUtf8();
  std::fprintf(stderr, "%s\n", text.constData());
}

LogOutlets::LogOutlets(const QCommandLineParser& parser) {
  const bool toFile = Given(parser, "log");
  const bool toDB = Given(parser, "log-db");
  // With only a database the component writes records and no file.
  FNaplo.SetLogFile(toFile ? WritableFile(parser, "log").toStdString() : std::string());
  if (toDB) {
    const QString path = parser.value(QStringLiteral("log-db"));
    FNaplo.SetDataSet(TLogDataSet::SqliteFile(path.toStdString()));
    // Asked after SetDataSet, so that the answer is about the database just chosen, and before
    // logging is switched on. An empty text means there is no problem.
    const std::string problem = FNaplo.Naplo().DBNaplo().WriteProblem();
    if (!problem.empty()) {
      throw UsageError(QStringLiteral("--log-db: cannot write records into '%1': %2")
                           .arg(path, QString::fromStdString(problem)));
    }
    FNaplo.SetLogEvertythingToDB(true);
  }
  FLogging = toFile || toDB;
  if (FLogging) {
    FNaplo.Naplo().SetBatched(true);  // the engines' event loop never waits for the disk
    FNaplo.SetLogging(true);
  }
  // --trace implies the verbose output. "v" and "verbose" name the same option, so asking for one
  // finds both.
  FTrace = Given(parser, "trace");
  FVerbose = FTrace || Given(parser, "v");
}

// The engine gets pointers into this object, which is why LogOutlets has to outlive it. The two
// trace switches are set either way, so without --trace they are off whatever the engine had
// before.
void LogOutlets::Attach(TKRTComms& engine) {
  if (FLogging) engine.SetNaploKomponens(&FNaplo);
  if (FVerbose) engine.SetTrafficMemo(&FMemo);
  engine.SetLogRawBytes(FTrace);
  engine.SetLogPollTraffic(FTrace);
}

void LogOutlets::Attach(TKRTTCPServer& server) {
  if (FLogging) server.SetNaploKomponens(&FNaplo);
}

void SetUpEngine(TKRTComms& engine, const DeviceLink& link, const EngineOptions& options,
                 LogOutlets& logs, TKRTTCPServer* server, RoundTripEstimator& roundTrip) {
  // The base settings come first because the calls below override parts of them; applied later,
  // they could replace a wait the user gave.
  ApplyClockEngineSettings(engine);
  switch (link.kind) {
    case DeviceLink::kTcp:
      engine.SetHost(link.host);
      engine.SetPort(link.port);
      break;
    case DeviceLink::kSerial:
      engine.SetSerialDevice(link.device);
      engine.SetBaud(link.baud);
      break;
    case DeviceLink::kListen:
    case DeviceLink::kDial:
      // In both kinds the device opens the connection, so the engine gets the server instead of a
      // host and port. The server pointer is not used for the other two kinds.
      engine.SetWsServerMode(true);
      engine.SetKRTTCPServer(server);
      break;
  }
  engine.SetKRTMode(options.variant);
  // Pairs each optional with the setter it feeds. tries stands twice: --tries 5 limits commands
  // and polls alike, while without it each keeps its own limit.
  const struct {
    const std::optional<int>& value;
    void (TKRTComms::*set)(int);
  } overrides[] = {
      {options.timeout1, &TKRTComms::SetTimeout_1},   {options.timeout2, &TKRTComms::SetTimeout_2},
      {options.timeout3, &TKRTComms::SetTimeout_3},   {options.tries, &TKRTComms::SetMax_tries_cmd},
      {options.tries, &TKRTComms::SetMax_tries_poll},
  };
  for (const auto& o : overrides) {
    if (o.value) (engine.*o.set)(*o.value);
  }
  // Only a given --ack is passed on; without it the setting made by ApplyClockEngineSettings
  // stays.
  if (options.ack) engine.SetNyugtazas(true);
  // One fixed wait is enough to keep the estimator out: --timeout2 200 alone makes Paced() false.
  if (options.Paced()) engine.SetAnswerPacer(&roundTrip);
  logs.Attach(engine);
}

std::string LinkProblem(const DeviceLink& link) {
  if (link.kind != DeviceLink::kTcp) return {};
  const QString host = QString::fromStdString(link.host);
  // A numeric address parses to a non-null QHostAddress and needs no lookup.
  if (!QHostAddress(host).isNull()) return {};
  // fromName blocks until the lookup ends, so a slow name server holds up the calling thread, its
  // event loop included.
  const QHostInfo info = QHostInfo::fromName(host);
  if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) return {};
  return "the host name '" + link.host + "' cannot be resolved";
}

}  // namespace kalvoro::krt
