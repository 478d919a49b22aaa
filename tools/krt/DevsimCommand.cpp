// krt devsim: simulated KRT devices on a TCP port, on a connection they dial themselves, or on a
// pseudo-terminal, for trying the link without hardware.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "Command.h"
#include "platform/qt/QtPlatform.h"
#include "sim/SimDeviceBus.h"
#include "sim/qt/SimPty.h"
#include "sim/qt/SimTcpServer.h"

namespace kalvoro::krt {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the program ends as after any other run.
std::unique_ptr<QSocketNotifier> QuitOnSignals() {
  if (pipe(gSignalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(),
                   &QCoreApplication::quit);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return notifier;
}

void AddOptions(QCommandLineParser& parser) {
  parser.addOptions({
      {QStringLiteral("listen"),
       QStringLiteral("Listen for TCP connections on PORT (0: a free one) of HOST (default: "
                      "loopback only, 127.0.0.1; 0.0.0.0:PORT opens it to the network); prints "
                      "\"listening on ADDRESS:PORT\". Any number of clients may connect."),
       QStringLiteral("[HOST:]PORT")},
      {QStringLiteral("dial"),
       QStringLiteral("Connect out to HOST:PORT instead, as devices do that dial in to a "
                      "server; prints \"dialling HOST:PORT\". Dials again while the "
                      "connection is refused or after it was lost."),
       QStringLiteral("HOST:PORT")},
      {QStringLiteral("pty"),
       QStringLiteral("Open a pseudo-terminal instead and print its path, to be opened as a "
                      "serial port.")},
      {QStringLiteral("address"),
       QStringLiteral("Device addresses, comma-separated: one device each on the same line. "
                      "Default 2. Not 0, 250 or 255; at most 254 in KRT."),
       QStringLiteral("LIST"), QStringLiteral("2")},
      {QStringLiteral("variant"), QStringLiteral("Frame variant: krt or krtw. Default krt."),
       QStringLiteral("krt|krtw"), QStringLiteral("krt")},
      {{QStringLiteral("offset"), QStringLiteral("clock-offset")},
       QStringLiteral("How far the devices' clocks are ahead of the computer's (negative: "
                      "behind), fractions of a second too. Default 0."),
       QStringLiteral("SECONDS"),
       QStringLiteral("0")},
      {QStringLiteral("drift-ppm"),
       QStringLiteral("How fast the devices' clocks run ahead of the computer's, in millionths "
                      "(negative: behind). Default 0."),
       QStringLiteral("N"), QStringLiteral("0")},
      {QStringLiteral("baud"),
       QStringLiteral("--pty: the baud rate of the line the devices model: bytes reach them, and "
                      "their replies the terminal, only after the time such a line takes to "
                      "carry them (a pseudo-terminal itself takes none). 0: no delay. Default "
                      "38400."),
       QStringLiteral("B"), QStringLiteral("38400")},
      {QStringLiteral("json"),
       QStringLiteral("Report every set-clock command as one JSON object per line instead of "
                      "text: {\"address\",\"arrived\",\"set_to\",\"error\",\"before\"}.")},
      {QStringLiteral("poll-answer"),
       QStringLiteral("Answer to the poll command \"c\". Default \"a\"."), QStringLiteral("TEXT"),
       QStringLiteral("a")},
      {QStringLiteral("silent"), QStringLiteral("Misbehave: never react to anything.")},
      {QStringLiteral("late"), QStringLiteral("Misbehave: send every reply MS later."),
       QStringLiteral("MS")},
      {QStringLiteral("nack"),
       QStringLiteral("Misbehave: answer the first N requests with a negative acknowledgement "
                      "(and ignore them), then behave."),
       QStringLiteral("N")},
      {QStringLiteral("wrong-id"),
       QStringLiteral("Misbehave: reply with another packet ID than the request's.")},
      {QStringLiteral("wrong-prefix"),
       QStringLiteral("Misbehave: begin answers with 'X' (\"XRTGC\" for \"ARTGC\").")},
      {QStringLiteral("garbage"),
       QStringLiteral("Misbehave: send junk ending in an end marker before every reply.")},
      {QStringLiteral("damaged"), QStringLiteral("Misbehave: reply with wrong checksums.")},
      {QStringLiteral("split"),
       QStringLiteral("Misbehave: send replies one byte at a time, 1 ms apart.")},
      {QStringLiteral("drop"),
       QStringLiteral("Misbehave: close the connection instead of answering (--listen or "
                      "--dial only).")},
  });
}

// The devices' end of a connection they open themselves: a line to every device of the bus.
// A refused or lost connection is dialled again a moment later, as a dialling device does.
class Dialler {
 public:
  static constexpr int kRedialMs = 500;

  Dialler(SimDeviceBus& bus, std::string host, int port)
      : FBus(bus), FHost(QString::fromStdString(host)), FPort(static_cast<quint16>(port)) {
    FRedial.setSingleShot(true);
    FRedial.setInterval(kRedialMs);
    QObject::connect(&FRedial, &QTimer::timeout, &FSocket, [this] { Dial(); });
    QObject::connect(&FSocket, &QTcpSocket::stateChanged, &FSocket,
                     [this](QAbstractSocket::SocketState state) {
                       if (state == QAbstractSocket::UnconnectedState) FRedial.start();
                     });
    QObject::connect(&FSocket, &QTcpSocket::readyRead, &FSocket, [this] {
      const QByteArray bytes = FSocket.readAll();
      FBus.Feed(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), FPath);
    });
  }

  void Dial() {
    FSocket.connectToHost(FHost, FPort);
    FSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  }

 private:
  SimDeviceBus& FBus;
  const QString FHost;
  const quint16 FPort;
  QTcpSocket FSocket;
  QTimer FRedial;
  const SimReplyPath FPath{[this](const std::string& bytes) {
                             FSocket.write(bytes.data(), static_cast<qint64>(bytes.size()));
                           },
                           [this] { FSocket.disconnectFromHost(); }};
};

std::vector<uint32_t> Addresses(const QCommandLineParser& parser, TKRTMode mode) {
  std::vector<uint32_t> addresses;
  std::set<uint32_t> seen;
  const uint32_t max = mode == PMKRTOnly ? 254 : UINT32_MAX;
  for (const QString& item : parser.value(QStringLiteral("address")).split(QLatin1Char(','))) {
    bool ok = false;
    const qulonglong address = item.trimmed().toULongLong(&ok);
    if (!ok || address == 0 || address == 250 || address == 255 || address > max ||
        !seen.insert(static_cast<uint32_t>(address)).second) {
      throw UsageError(QStringLiteral("--address takes distinct device addresses 1..%1 other "
                                      "than 250 and 255, not '%2'")
                           .arg(max)
                           .arg(item));
    }
    addresses.push_back(static_cast<uint32_t>(address));
  }
  return addresses;
}

double DecimalOption(const QCommandLineParser& parser, const QString& option) {
  bool ok = false;
  const double value = parser.value(option).toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    throw UsageError(QStringLiteral("--%1 must be a decimal number, not '%2'")
                         .arg(option, parser.value(option)));
  }
  return value;
}

SimMisbehaviour Misbehaviour(const QCommandLineParser& parser) {
  auto flag = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  auto number = [&](const char* name) {
    return flag(name) ? static_cast<int>(NumberOption(parser, QString::fromLatin1(name), INT32_MAX))
                      : 0;
  };
  SimMisbehaviour m;
  m.silent = flag("silent");
  m.lateMs = number("late");
  m.negativeAcks = number("nack");
  m.wrongPacketID = flag("wrong-id");
  m.wrongPrefix = flag("wrong-prefix");
  m.garbage = flag("garbage");
  m.damaged = flag("damaged");
  m.split = flag("split");
  m.drop = flag("drop");
  return m;
}

// Every set-clock command a device acted on, on stdout as it comes: the error is how far the
// device's clock is from the computer's the moment the command arrived, now that it took the
// new time; before, how far it was until then.
void ReportSet(const SimClockSet& set, bool json) {
  const DateTimeFields at = DecodeDateTime(set.arrivedAt);
  char arrived[40];
  std::snprintf(arrived, sizeof arrived, "%s.%03d", FormatDateTime(set.arrivedAt).c_str(), at.msec);
  const std::string setTo = FormatDateTime(set.setTo);
  if (json) {
    std::printf(
        "{\"address\":%u,\"arrived\":\"%s\",\"set_to\":\"%s\",\"error\":%.3f,"
        "\"before\":%.3f}\n",
        set.address, arrived, setTo.c_str(), set.offsetAfter, set.offsetBefore);
  } else {
    std::printf("device %u: set to %s, arrived %s: error %+.3f s (before %+.3f s)\n", set.address,
                setTo.c_str(), arrived, set.offsetAfter, set.offsetBefore);
  }
  std::fflush(stdout);
}

}  // namespace

int RunDevsim(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated KRT devices. Each answers \"CRTGC\" with \"ARTGC\" and its clock, sets its\n"
      "clock on \"CRTSC\", answers \"CSYSI\" with \"ASYSI\" and the poll command \"c\" with\n"
      "the poll answer, acknowledges what asks for an acknowledgement, and ignores packets\n"
      "for other addresses. Runs until stopped (SIGTERM or SIGINT end it with exit code 0).\n"
      "Exit codes: 0 stopped; 2 bad arguments, or the port or terminal cannot be opened."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("devsim"), arguments)) return kExitOk;
  const bool tcp = parser.isSet(QStringLiteral("listen"));
  const bool dial = parser.isSet(QStringLiteral("dial"));
  const bool terminal = parser.isSet(QStringLiteral("pty"));
  if (tcp + dial + terminal != 1) {
    throw UsageError(QStringLiteral("give one of --listen, --dial or --pty"));
  }
  if (!terminal && parser.isSet(QStringLiteral("baud"))) {
    throw UsageError(QStringLiteral("--baud goes with --pty only"));
  }
  if (terminal && parser.isSet(QStringLiteral("drop"))) {
    throw UsageError(
        QStringLiteral("--drop needs --listen or --dial: a pseudo-terminal cannot be dropped"));
  }
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(QStringLiteral("takes no arguments besides its options"));
  }

  SimDeviceConfig config;
  config.mode = VariantOption(parser, QStringLiteral("variant"));
  config.clockOffsetSeconds = DecimalOption(parser, QStringLiteral("offset"));
  config.driftPpm = DecimalOption(parser, QStringLiteral("drift-ppm"));
  const bool json = parser.isSet(QStringLiteral("json"));
  config.onSet = [json](const SimClockSet& set) { ReportSet(set, json); };
  config.pollAnswer = parser.value(QStringLiteral("poll-answer")).toStdString();
  config.misbehaviour = Misbehaviour(parser);
  QtPlatform platform;
  SimDeviceBus bus(QtSimContext(platform));
  for (uint32_t address : Addresses(parser, config.mode)) {
    config.address = address;
    bus.Add(config);
  }

  // Before anything is printed: whoever read the line may stop us at once.
  const std::unique_ptr<QSocketNotifier> quitNotifier = QuitOnSignals();
  SimTcpServer server(bus);
  SimPty pty(bus);
  std::unique_ptr<Dialler> dialler;
  std::string error;
  if (tcp) {
    const auto [host, port] = HostPortOption(parser, QStringLiteral("listen"), 0);
    if (!server.Listen(host, port, error))
      throw UsageError(QStringLiteral("--listen: %1").arg(QString::fromStdString(error)));
    std::printf("listening on %s\n", server.ListenAddress().c_str());
  } else if (dial) {
    const auto [host, port] = HostPortOption(parser, QStringLiteral("dial"), 1);
    if (host.empty()) throw UsageError(QStringLiteral("--dial needs HOST:PORT"));
    dialler = std::make_unique<Dialler>(bus, host, port);
    dialler->Dial();
    std::printf("dialling %s:%d\n", host.c_str(), port);
  } else {
    if (!pty.Open(error))
      throw UsageError(QStringLiteral("--pty: %1").arg(QString::fromStdString(error)));
    pty.SetBaud(static_cast<int>(NumberOption(parser, QStringLiteral("baud"), 4000000)));
    std::printf("%s\n", pty.Path().c_str());
  }
  std::fflush(stdout);
  QCoreApplication::exec();
  return kExitOk;
}

}  // namespace kalvoro::krt
