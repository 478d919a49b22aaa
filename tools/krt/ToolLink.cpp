#include "ToolLink.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "Command.h"
#include "Signals.h"
#include "i18n/Language.h"
#include "link/ClockEngineSettings.h"
#include "link/LinkErrors.h"

namespace kalvoro::krt {

namespace {

constexpr int kMsPerSecond = 1000;
constexpr int kCloseTimeoutMs = 1000;
constexpr uint16_t kSerialPortInUse = 10;  // link errors of a port that cannot be opened
constexpr uint16_t kNoSerialPort = 11;

QString Name(const char* option) {
  return QString::fromLatin1(option);
}

int PositiveOption(const QCommandLineParser& parser, const char* option) {
  const auto value = static_cast<int>(NumberOption(parser, Name(option), INT32_MAX));
  if (value == 0) throw UsageError(QStringLiteral("--%1 must be at least 1").arg(option));
  return value;
}

// The log file must be writable: logging itself never says that it is not.
QString WritableFile(const QCommandLineParser& parser, const char* option) {
  const QString path = parser.value(Name(option));
  QFile file(path);
  if (!file.open(QIODevice::Append)) {
    throw UsageError(
        QStringLiteral("--%1: cannot write '%2': %3").arg(option, path, file.errorString()));
  }
  return path;
}

}  // namespace

void AddLinkOptions(QCommandLineParser& parser, LinkKind kind) {
  parser.addOptions({
      ValueOption("host", "Device (or serial server) to reach over TCP/IP.", "HOST"),
      ValueOption("port", "TCP port, 1..65535. Default 1001.", "PORT", "1001"),
      ValueOption("serial", "Serial port device to open instead, such as /dev/ttyUSB0.", "DEVICE"),
      ValueOption("baud", "Baud rate of the serial port. Default 38400.", "B", "38400"),
  });
  parser.addOptions(FrameAndWaitOptions());
  parser.addOptions({
      ValueOption("tries",
                  "Transmissions of a command (default 3) and of a poll (default 1) at most.", "N"),
      {QStringLiteral("ack"),
       QStringLiteral("Acknowledge the packets that ask for an acknowledgement (Nyugtazas).")},
      ValueOption("log",
                  "Append the packet log to FILE (time-stamped lines, through a logging "
                  "component).",
                  "FILE"),
      {{QStringLiteral("v"), QStringLiteral("verbose")},
       QStringLiteral("Print the packet log lines on stderr.")},
      {QStringLiteral("trace"),
       QStringLiteral("Like -v, and also log the raw bytes of every chunk and frame, and poll "
                      "traffic.")},
      {QStringLiteral("json"),
       QStringLiteral("Print one compact JSON object per line instead of text.")},
  });
  if (kind == LinkKind::OneDevice) {
    parser.addOptions({
        ValueOption("listen",
                    "Wait for the device to dial in instead: listen on PORT of HOST (default: "
                    "every interface), and send once the device with --address has identified "
                    "itself.",
                    "[HOST:]PORT"),
        ValueOption("wait", "--listen: how long to wait for the device. Default 60.", "SECONDS",
                    "60"),
        ValueOption("connect-timeout",
                    "TCP: how long to wait for the connection before the command is handed to "
                    "the engine. A refused attempt ends the wait at once. Default 5000.",
                    "MS", "5000"),
    });
  }
}

void ToolMemo::AppendLine(const std::string& line) {
  if (verbose) {
    const QByteArray text =
        QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
  }
  if (onLine) onLine();
}

ToolLink::ToolLink(const QCommandLineParser& parser, const char* command, LinkKind kind)
    : FCommand(command) {
  ApplyClockEngineSettings(FEngine);
  Configure(parser, kind);
  AttachLogs(parser);
  FServer.SetNaploKomponens(FEngine.NaploKomponens());
  FMemo.onLine = [this] { Notify(); };
  FEngine.OnConnect = [this](const void*) {
    FWasConnected = true;
    Notify();
  };
  FEngine.OnDisConnect = [this](const void*) { Notify(); };
}

ToolLink::~ToolLink() {
  FWake = nullptr;
  FMemo.onLine = nullptr;
}

// Everything the options say about the link, checked before anything is opened.
void ToolLink::Configure(const QCommandLineParser& parser, LinkKind kind) {
  const bool oneDevice = kind == LinkKind::OneDevice;
  const bool tcp = parser.isSet(QStringLiteral("host"));
  const bool serial = parser.isSet(QStringLiteral("serial"));
  const bool listen = oneDevice && parser.isSet(QStringLiteral("listen"));
  if (tcp + serial + listen != 1) {
    throw UsageError(oneDevice ? QStringLiteral("give one of --host, --serial or --listen")
                               : QStringLiteral("give one of --host or --serial"));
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
    if (!o.allowed && parser.optionNames().contains(Name(o.option))) {
      throw UsageError(QStringLiteral("--%1 goes with %2 only").arg(o.option, o.with));
    }
  }
  FEngine.SetKRTMode(VariantOption(parser, QStringLiteral("variant")));
  if (listen) {
    FListenText = parser.value(QStringLiteral("listen")).toStdString();
    const auto [host, port] = HostPortOption(parser, QStringLiteral("listen"), 1);
    FServer.SetListenAddress(host);
    FServer.SetPort(port);
    FServer.SetKRTMode(FEngine.KRTMode());  // the identification request speaks the same variant
    FEngine.SetWsServerMode(true);
    FEngine.SetKRTTCPServer(&FServer);
    FDialInWaitMs = static_cast<int>(NumberOption(parser, Name("wait"), INT32_MAX / kMsPerSecond)) *
                    kMsPerSecond;
  } else if (tcp) {
    FEngine.SetHost(parser.value(QStringLiteral("host")).toStdString());
    FEngine.SetPort(static_cast<int>(NumberOption(parser, Name("port"), 65535)));
    if (oneDevice) FConnectTimeoutMs = PositiveOption(parser, "connect-timeout");
  } else {
    FEngine.SetSerialDevice(parser.value(QStringLiteral("serial")).toStdString());
    FEngine.SetBaud(PositiveOption(parser, "baud"));
  }
  const struct {
    const char* option;
    void (TKRTComms::*set)(int);
  } overrides[] = {
      {"timeout1", &TKRTComms::SetTimeout_1},   {"timeout2", &TKRTComms::SetTimeout_2},
      {"timeout3", &TKRTComms::SetTimeout_3},   {"tries", &TKRTComms::SetMax_tries_cmd},
      {"tries", &TKRTComms::SetMax_tries_poll},
  };
  for (const auto& o : overrides) {
    if (parser.isSet(Name(o.option))) (FEngine.*o.set)(PositiveOption(parser, o.option));
  }
  if (parser.isSet(QStringLiteral("ack"))) FEngine.SetNyugtazas(true);
  FJson = parser.isSet(QStringLiteral("json"));
}

// The packet log: into a file through the logging component, and on stderr.
void ToolLink::AttachLogs(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("log"))) {
    FNaplo.SetLogFile(WritableFile(parser, "log").toStdString());
    FNaplo.SetLogging(true);
    FEngine.SetNaploKomponens(&FNaplo);
  }
  const bool trace = parser.isSet(QStringLiteral("trace"));
  FMemo.verbose = trace || parser.isSet(QStringLiteral("v"));
  FEngine.SetTrafficMemo(&FMemo);
  FEngine.SetLogRawBytes(trace);
  FEngine.SetLogPollTraffic(trace);
}

TKRTComms& ToolLink::AddClient(
    int address, std::function<void(int address, const std::string& text)> onMessage) {
  auto client = std::make_unique<TKRTComms>(FPlatform);
  client->SetKRTAddress(address);
  client->SetParentComms(&FEngine);
  client->OnReadEx = [onMessage = std::move(onMessage)](TKRTComms* sender, const std::string& text,
                                                        uint16_t) {
    onMessage(sender->KRTAddress(), text);
  };
  client->SetActive(true);
  FClients.push_back(std::move(client));
  return *FClients.back();
}

int ToolLink::OpenForCommand() {
  FEngine.SetActive(true);
  if (FEngine.WsServerMode()) {
    FServer.SetActive(true);
    if (!FServer.Active()) {
      std::fprintf(stderr, "krt %s: cannot listen on %s: %s\n", FCommand, FListenText.c_str(),
                   FServer.ListenError().c_str());
      return LinkErrorExit(kNoConnectionError);
    }
    // The command is queued only once the device is there, so that the engine's short
    // no-connection wait cannot fail it while the device has yet to dial in.
    if (!RunUntil([this] { return FEngine.Connected(); }, FDialInWaitMs)) {
      std::fprintf(stderr, "krt %s: no device with address %d dialled in within %d s\n", FCommand,
                   FEngine.KRTAddress(), FDialInWaitMs / kMsPerSecond);
      return kExitNoDevice;
    }
  } else if (!FEngine.Host().empty()) {
    // A TCP connection comes up some time after the switch-on: wait for it, or for its failure
    // (the engine logs it), so that the engine's short no-connection wait does not fail a link
    // that is merely slow.
    RunUntil([this] { return !FEngine.Connecting(); }, FConnectTimeoutMs);
  }
  return kExitOk;
}

int ToolLink::WatchLine(int durationMs) {
  bool stopped = false;
  auto stop = [&] {
    stopped = true;
    Notify();
  };
  const auto signals = OnStopSignals(stop);
  // Started before the engine's own timers: a poll timer with a period that divides the
  // duration comes due at the same moment, and this one then comes first, so no poll of a
  // further period goes out.
  QTimer end;
  end.setSingleShot(true);
  end.setTimerType(Qt::PreciseTimer);
  QObject::connect(&end, &QTimer::timeout, &end, stop);
  if (durationMs >= 0) end.start(durationMs);
  FEngine.SetActive(true);
  if (!FEngine.Connected() && !FEngine.Connecting()) {
    // The port could not be opened: say so now rather than watch a dead line.
    const uint16_t code = FEngine.ConnFailReason() == 1   ? kSerialPortInUse
                          : FEngine.ConnFailReason() == 2 ? kNoSerialPort
                                                          : kNoConnectionError;
    std::fprintf(stderr, "krt %s: link error %d: %s\n", FCommand, code,
                 TrLinkErrorText(code).c_str());
    return LinkErrorExit(code);
  }
  RunUntil([&] { return stopped; });
  Close();
  return kExitOk;
}

void ToolLink::Close() {
  if (FEngine.WsServerMode() && FServer.Active()) {
    FServer.SetActive(false);
    RunUntil([this] { return !FEngine.Connected(); }, kCloseTimeoutMs);
  }
  FEngine.SetActive(false);
}

bool ToolLink::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  // Looked at on the next pass: the engine finishes what it is doing before done() reads it.
  FWake = [&] {
    QTimer::singleShot(0, &loop, [&] {
      if (done()) loop.quit();
    });
  };
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  if (timeoutMs >= 0) deadline.start(timeoutMs);
  loop.exec();
  FWake = nullptr;
  return done();
}

void ToolLink::Notify() {
  if (FWake) FWake();
}

}  // namespace kalvoro::krt
