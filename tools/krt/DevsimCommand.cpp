// krt devsim: simulated KRT devices on a TCP port, on a connection they dial themselves, or on a
// pseudo-terminal, for trying the link without hardware.

#include <sys/resource.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Command.h"
#include "DeviceOptions.h"
#include "HostPort.h"
#include "Output.h"
#include "Signals.h"
#include "Values.h"
#include "Voice.h"
#include "Wait.h"
#include "platform/qt/QtPlatform.h"
#include "sim/SimDeviceBus.h"
#include "sim/SimVdnLines.h"
#include "sim/qt/SimPty.h"
#include "sim/qt/SimTcpServer.h"

namespace kalvoro::krt {

namespace {

// Bounds of the values that have no natural bound: far beyond any use (an offset beyond year
// 9999 makes a clock with no valid value).
constexpr double kMaxClockOffset = 1e13;
// One million millionths is a whole second per second: at +1e6 a clock runs at twice the
// computer's speed, at -1e6 it stands still.
constexpr double kMaxDriftPpm = 1e6;
constexpr uint64_t kMaxPtyBaud = 4000000;

// Declares devsim's own options. Default values are texts, so the reading functions get the same
// kind of input whether or not the user typed a value, while isSet stays false for a default.
// RunDevsim relies on that difference when it checks which options go together.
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
      {QStringLiteral("count"),
       QStringLiteral("With --dial: run N devices, each dialling on a connection of its own, "
                      "with the addresses A..A+N-1 of --first-address (instead of "
                      "--address)."),
       QStringLiteral("N")},
      {QStringLiteral("source"),
       QStringLiteral("With --dial: the connections come from these local IPv4 addresses, "
                      "taken in turn (A, or a range A-B such as 127.0.0.2-127.0.0.50), so that "
                      "many connections to one server do not run out of one address's ports."),
       QStringLiteral("A[-B]")},
      {QStringLiteral("first-address"),
       QStringLiteral("With --count: the first device's address. Default 1."), QStringLiteral("A"),
       QStringLiteral("1")},
      {QStringLiteral("address"),
       QStringLiteral("Device addresses, comma-separated, and ranges A-B: one device each on "
                      "the same line. Default 2. 1..249 (KRT) or 1..4294967295 (KRTW), not 250 "
                      "or 255."),
       QStringLiteral("LIST"), QStringLiteral("2")},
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
       QStringLiteral(
           "With --pty: the baud rate of the line the devices model: bytes reach them, and "
           "their replies the terminal, only after the time such a line takes to "
           "carry them (a pseudo-terminal itself takes none). 0: no delay. Default "
           "38400."),
       QStringLiteral("B"), QStringLiteral("38400")},
      {QStringLiteral("latency"),
       QStringLiteral("Be behind a slow link, as a mobile-data modem is: every chunk to the "
                      "devices and from them arrives MS + a uniform 0..JITTER ms later, in the "
                      "order it was sent, on every transport. Default 0 (none)."),
       QStringLiteral("MS[:JITTER]"), QStringLiteral("0")},
      {QStringLiteral("poll-cmd"), QStringLiteral("The poll command. Default \"c\"."),
       QStringLiteral("TEXT"), QStringLiteral("c")},
      {QStringLiteral("poll-answer"), QStringLiteral("Answer to the poll command. Default \"a\"."),
       QStringLiteral("TEXT"), QStringLiteral("a")},
      {QStringLiteral("reply"),
       QStringLiteral("Answer the command CMD (the whole payload, as text) with ANSWER, before "
                      "the built-in commands; an empty ANSWER only acknowledges CMD. ANSWER "
                      "must fit in a frame. May be given many times."),
       QStringLiteral("CMD=ANSWER")},
      {QStringLiteral("vdn"),
       QStringLiteral("Be VDN devices instead of KRT devices: write their readings as text "
                      "lines every --interval, and answer nothing. eight: one eight-channel "
                      "line, device A on channel A-1 (addresses 1..8); addressed: one line per "
                      "device, \"*AA=N=READING\" (addresses 1..99 not ending in 0). Device A "
                      "reads A.00, A.01, ... (negative for even A)."),
       QStringLiteral("eight|addressed")},
      {QStringLiteral("interval"),
       QStringLiteral("With --vdn: how often the lines are written. Default 1000."),
       QStringLiteral("MS"), QStringLiteral("1000")},
      {QStringLiteral("silent"), QStringLiteral("Misbehave: never react to anything.")},
      {QStringLiteral("silent-address"),
       QStringLiteral("Misbehave: the devices with these addresses never react to anything."),
       QStringLiteral("LIST")},
      {QStringLiteral("identify-only"),
       QStringLiteral("Misbehave: answer the identification request of a server the devices "
                      "dial in to, and nothing else.")},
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
  // Only these two shared groups are taken. devsim has its own --listen and --baud, and the parser
  // refuses a second option under a name it already holds, so kDialInOptions and kLinkOptions
  // would clash with them.
  AddDeviceOptions(parser, kVariantOption | kJsonOption);
}

// The devices' end of a connection they open themselves: a line to every device of the bus.
// A refused or lost connection is dialled again a moment later, as a dialling device does.
class Dialler {
 public:
  // Puts a pause between attempts: a server that refuses at once is tried about twice a second
  // instead of in a tight loop.
  static constexpr int kRedialMs = 500;

  // source: the local address the connection comes from; null: the system's choice.
  Dialler(SimDeviceBus& bus, std::string host, int port, QHostAddress source = {})
      : FBus(bus),
        FHost(QString::fromStdString(host)),
        FPort(static_cast<quint16>(port)),
        FSource(std::move(source)) {
    // Each start leads to one attempt. Starting a running timer only begins its wait again, so
    // several causes in a row still end in a single Dial.
    FRedial.setSingleShot(true);
    FRedial.setInterval(kRedialMs);
    QObject::connect(&FRedial, &QTimer::timeout, &FSocket, [this] { Dial(); });
    QObject::connect(&FSocket, &QTcpSocket::stateChanged, &FSocket,
                     [this](QAbstractSocket::SocketState state) {
                       // A refused attempt, a failed name lookup and a lost connection all end in
                       // UnconnectedState, so this one test covers them. The new attempt comes
                       // from the timer, not from inside the socket's own signal.
                       if (state == QAbstractSocket::UnconnectedState) FRedial.start();
                     });
    QObject::connect(&FSocket, &QTcpSocket::readyRead, &FSocket, [this] {
      // A read may hold part of a frame or several frames, as TCP keeps no boundaries. The bus
      // gets the bytes as they came, with FPath as the way back for replies.
      const QByteArray bytes = FSocket.readAll();
      FBus.Feed(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), FPath);
    });
  }

  // The socket closes its connection as it goes, and says so: by then the timer it would start
  // is gone, so nothing may hear it any more.
  ~Dialler() { FSocket.disconnect(); }
  Dialler(const Dialler&) = delete;
  Dialler& operator=(const Dialler&) = delete;

  void Write(const std::string& bytes) {
    FSocket.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

  // False with Qt's text when the source address cannot be taken; the redial tries again.
  bool Dial(std::string* error = nullptr) {
    // Bound anew for every attempt, because Dial also runs from the timer after the socket has
    // closed. The port is left to the system; a null source skips the bind.
    if (!FSource.isNull() && !FSocket.bind(FSource)) {
      if (error != nullptr) *error = FSocket.errorString().toStdString();
      // A failed bind does not change the socket's state, so the stateChanged handler stays quiet
      // and the timer has to be started here.
      FRedial.start();
      return false;
    }
    // connectToHost returns before the connection stands, and its outcome arrives through
    // stateChanged. A result of true therefore means only that the attempt has begun.
    FSocket.connectToHost(FHost, FPort);
    FSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
  }

 private:
  // Not owned: the bus must outlive the dialler.
  SimDeviceBus& FBus;
  const QString FHost;
  const quint16 FPort;
  const QHostAddress FSource;
  QTcpSocket FSocket;
  QTimer FRedial;
  // Goes to the bus with every chunk, so a reply leaves on the connection its request came in on.
  // The second function closes that connection, after which the state handler starts the redial.
  const SimReplyPath FPath{[this](const std::string& bytes) { Write(bytes); },
                           [this] { FSocket.disconnectFromHost(); }};
};

// --source A[-B], with --dial only; none when not given.
std::optional<Ipv4Range> SourceOption(const QCommandLineParser& parser, bool dial) {
  if (!parser.isSet(QStringLiteral("source"))) return std::nullopt;
  if (!dial) throw UsageError(QStringLiteral("--source needs --dial"));
  const std::optional<Ipv4Range> range =
      ParseIpv4Range(parser.value(QStringLiteral("source")).toStdString());
  if (!range) {
    throw UsageError(QStringLiteral(
        "--source must be an IPv4 address A or a range A-B with A not after B"));
  }
  return range;
}

// --latency MS[:JITTER], each part 0..60000 ms.
SimLatency LatencyOption(const QCommandLineParser& parser) {
  constexpr uint64_t kMaxLatencyMs = 60000;
  const QString text = parser.value(QStringLiteral("latency"));
  const QStringList parts = text.split(QLatin1Char(':'));
  std::vector<int> values;
  // split gives at least one part even for an empty text, so values[0] exists once the loop is
  // through. "200:50" becomes 200 ms with a jitter of 50, "200" gets a jitter of 0, and "1:2:3"
  // fails at the first part through the size check.
  for (const QString& part : parts) {
    const std::optional<uint64_t> ms = Digits(part);
    if (parts.size() > 2 || !ms || *ms > kMaxLatencyMs) {
      throw UsageError(QStringLiteral("--latency must be MS or MS:JITTER, each 0..%1, not '%2'")
                           .arg(kMaxLatencyMs)
                           .arg(text));
    }
    values.push_back(static_cast<int>(*ms));
  }
  return {values[0], values.size() > 1 ? values[1] : 0};
}

// Every answer fits in a frame of the variant: checked here, so that devsim never meets one
// that does not when the command arrives.
std::map<std::string, std::string> Replies(const QCommandLineParser& parser, TKRTMode variant) {
  // This codec only tries the encoding and its frames are thrown away. It is set to the chosen
  // variant because the answers must fit that one.
  TKRTProtocol codec(1);
  codec.SetKRTMode(variant);
  std::map<std::string, std::string> replies;
  for (const QString& item : parser.values(QStringLiteral("reply"))) {
    // The first equals sign divides the item, so "A=B=C" answers A with "B=C". A missing sign
    // gives -1 and an empty CMD gives 0, and both are refused.
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    if (equals <= 0) {
      throw UsageError(QStringLiteral("--reply must be CMD=ANSWER, not '%1'").arg(item));
    }
    // Converted to bytes before the check, as a frame carries bytes and a character outside ASCII
    // can take more than one.
    const std::string answer = item.mid(equals + 1).toLocal8Bit().toStdString();
    try {
      codec.EncodeFrame(answer);
    } catch (const DataDoNotFit&) {
      throw UsageError(
          QStringLiteral("--reply: the answer to %1 (%2 bytes) does not fit in a frame")
              .arg(item.left(equals))
              .arg(answer.size()));
    }
    // A CMD given twice keeps its last ANSWER, since the entry is overwritten.
    replies[item.left(equals).toLocal8Bit().toStdString()] = answer;
  }
  return replies;
}

// No value means KRT devices: RunDevsim then puts them on a bus and leaves the line timer stopped.
// The names must match exactly, so "Eight" is refused.
std::optional<VdnFormat> VdnOption(const QCommandLineParser& parser) {
  if (!parser.isSet(QStringLiteral("vdn"))) return std::nullopt;
  const QString format = parser.value(QStringLiteral("vdn"));
  if (format == QLatin1String("eight")) return VdnFormat::EightChannel;
  if (format == QLatin1String("addressed")) return VdnFormat::Addressed;
  throw UsageError(QStringLiteral("--vdn must be eight or addressed, not '%1'").arg(format));
}

// Gathers the faults that all devices share. silent is only a first value here: RunDevsim sets it
// again for each address from --silent and --silent-address.
SimMisbehaviour Misbehaviour(const QCommandLineParser& parser) {
  auto flag = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  // An option that was not given yields 0 without being parsed, because --late and --nack have no
  // default text to read.
  auto number = [&](const char* name) {
    return flag(name)
               ? static_cast<int>(NumberOption(parser, QString::fromLatin1(name), 0, INT32_MAX))
               : 0;
  };
  SimMisbehaviour m;
  m.silent = flag("silent");
  m.identifyOnly = flag("identify-only");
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

// Every set-clock command a device acted on, on stdout as it comes: the arrival error is how
// far the device's clock is from the computer's the moment the command arrived, now that it took
// the new time; before, how far it was until then.
void ReportSet(const SimClockSet& set, const std::string& link, bool json) {
  const std::string setTo = FormatDateTime(set.setTo);
  if (json) {
    // A success carries error 0 as well, since the --json help promises the error keys in every
    // object about a device.
    PrintLine(JsonObject()
                  .Add("time", TimeStamp(set.arrivedAt))
                  .AddDevice(link, set.address)
                  .Add("set_to", setTo)
                  .AddSeconds("arrival_error", set.offsetAfter)
                  .AddSeconds("before", set.offsetBefore)
                  .AddError(LinkError(0))
                  .Text());
    return;
  }
  // Both offsets are printed with their sign. A clock that was 12.5 s behind and is now exact
  // gives "error +0.000 s (before -12.500 s)". snprintf cuts a longer text at the end of the
  // buffer.
  char errors[80];
  std::snprintf(errors, sizeof errors, "error %+.3f s (before %+.3f s)", set.offsetAfter,
                set.offsetBefore);
  PrintLine("device " + std::to_string(set.address) + ": set to " + setTo + ", arrived " +
            TimeStamp(set.arrivedAt) + ": " + errors);
}

}  // namespace

// Checks which options go together, reads the values into config, builds the devices, opens the
// transport, prints where they are and then serves until a signal comes. The order of the local
// objects matters too: linkName comes before the buses, whose devices report through it, and the
// server, the terminal and the diallers come after the buses they refer to. Locals are destroyed
// in reverse, so each user goes before what it uses.
int RunDevsim(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated KRT devices. Each answers the commands of --reply as told, \"CRTGC\" with\n"
      "\"ARTGC\" and its clock, sets its clock on \"CRTSC\", answers \"CSYSI\" with \"ASYSI\"\n"
      "and its poll command with the poll answer, acknowledges what asks for an\n"
      "acknowledgement, and ignores packets for other addresses. With --vdn they are VDN\n"
      "devices that write text lines instead. Runs until stopped (SIGTERM or SIGINT end it\n"
      "with exit code 0).\n"
      "Exit codes: 0 stopped; 2 bad arguments, or the port or terminal cannot be opened."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("devsim"), arguments)) return kExitOk;
  const bool tcp = parser.isSet(QStringLiteral("listen"));
  const bool dial = parser.isSet(QStringLiteral("dial"));
  const bool terminal = parser.isSet(QStringLiteral("pty"));
  // Each bool counts as 0 or 1, so naming no transport and naming two both end here.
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
  // Each device of --count on a connection of its own, as devices in the field dial in.
  const bool many = parser.isSet(QStringLiteral("count"));
  if (many && !dial) throw UsageError(QStringLiteral("--count needs --dial"));
  // The default --address of 2 does not count as set, so --count alone passes this test.
  if (many && parser.isSet(QStringLiteral("address"))) {
    throw UsageError(QStringLiteral("give --address or --count, not both"));
  }
  if (many && parser.isSet(QStringLiteral("vdn"))) {
    throw UsageError(QStringLiteral("--count does not go with --vdn"));
  }
  if (!many && parser.isSet(QStringLiteral("first-address"))) {
    throw UsageError(QStringLiteral("--first-address needs --count"));
  }
  const std::optional<Ipv4Range> sources = SourceOption(parser, dial);

  SimDeviceConfig config;
  config.mode = VariantOption(parser, QStringLiteral("variant"));
  config.clockOffsetSeconds =
      DecimalOption(parser, QStringLiteral("offset"), -kMaxClockOffset, kMaxClockOffset);
  config.driftPpm = DecimalOption(parser, QStringLiteral("drift-ppm"), -kMaxDriftPpm, kMaxDriftPpm);
  const bool json = parser.isSet(QStringLiteral("json"));
  // Known once the link is open; every set comes later.
  std::string linkName;
  // linkName is captured by reference because it is still empty here; a copy would leave the link
  // blank in every report. json no longer changes and is copied.
  config.onSet = [&linkName, json](const SimClockSet& set) { ReportSet(set, linkName, json); };
  config.pollCommand = parser.value(QStringLiteral("poll-cmd")).toLocal8Bit().toStdString();
  config.pollAnswer = parser.value(QStringLiteral("poll-answer")).toLocal8Bit().toStdString();
  config.replies = Replies(parser, config.mode);
  config.misbehaviour = Misbehaviour(parser);
  const AddressRule rule{config.mode, false, UINT32_MAX};
  // --first-address 10 with --count 3 gives 10, 11 and 12. Without --count the list of --address
  // is used. Both are held to the same rule, which depends on the variant.
  const std::vector<uint32_t> addresses =
      many
          ? AddressRun(NumberOption(parser, QStringLiteral("first-address"), 1, UINT32_MAX),
                       NumberOption(parser, QStringLiteral("count"), 1, UINT32_MAX), rule,
                       QStringLiteral("--first-address and --count"))
          : AddressList(parser.value(QStringLiteral("address")), rule, QStringLiteral("--address"));
  // These addresses are only compared with the devices' own further down, so one that belongs to
  // no device has no effect.
  const std::vector<uint32_t> silent =
      parser.isSet(QStringLiteral("silent-address"))
          ? AddressList(parser.value(QStringLiteral("silent-address")), rule,
                        QStringLiteral("--silent-address"))
          : std::vector<uint32_t>{};
  const std::optional<VdnFormat> vdn = VdnOption(parser);
  const int interval = PositiveOption(parser, QStringLiteral("interval"));
  const SimLatency latency = LatencyOption(parser);
  QtPlatform platform;
  // The line that all devices share without --count. With --count each device gets a bus of its
  // own in ownLines, and this one stays empty.
  SimDeviceBus bus(QtSimContext(platform));
  bus.SetLatency(latency);
  // Held by pointer, so that a bus keeps its place in memory while the vector grows; each Dialler
  // holds a reference to its bus.
  std::vector<std::unique_ptr<SimDeviceBus>> ownLines;
  if (many) {
    rlimit files{};  // a descriptor per device
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
      // Raises the soft limit to the hard one, which a process may do without special rights. A
      // failure is not reported, and the old limit then stays in force.
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  for (uint32_t address : addresses) {
    // The formats carry different addresses, so each one is tested: "eight" has no channel for
    // address 9, for example.
    if (vdn && !VdnCarries(*vdn, address)) {
      throw UsageError(
          QStringLiteral("--address %1 cannot be written in the --vdn format").arg(address));
    }
    // config serves as a template for all devices. Its address and silent flag are written anew in
    // each round before Add, so neither carries over from the device before.
    config.address = address;
    config.misbehaviour.silent = parser.isSet(QStringLiteral("silent")) ||
                                 std::find(silent.begin(), silent.end(), address) != silent.end();
    // VDN devices only write: none is on the bus to answer.
    if (vdn) continue;
    if (many) {
      ownLines.push_back(std::make_unique<SimDeviceBus>(QtSimContext(platform)));
      ownLines.back()->SetLatency(latency);
      ownLines.back()->Add(config);
    } else {
      bus.Add(config);
    }
  }

  // Before anything is printed: whoever read the line may stop us at once.
  bool stopped = false;
  // The handler only sets a flag. RunUntil sees it and returns, so the connections are closed by
  // the normal end of the function.
  const auto quitNotifier = OnStopSignals([&] { stopped = true; });
  SimTcpServer server(bus);
  SimPty pty(bus);
  std::vector<std::unique_ptr<Dialler>> diallers;
  std::string error;
  std::string status;  // where the devices are: stdout, or stderr when stdout is JSON only
  if (tcp) {
    const auto [host, port] = HostPortOption(parser, QStringLiteral("listen"), 0);
    if (!server.Listen(host, port, error))
      throw UsageError(QStringLiteral("--listen: %1").arg(QString::fromStdString(error)));
    // Taken from the server after it has opened, not from the option: with port 0 the system picks
    // the port, and the number given would not tell anyone where to connect.
    linkName = "listen:" + server.ListenAddress();
    status = "listening on " + server.ListenAddress();
  } else if (dial) {
    const auto [host, port] = HostPortOption(parser, QStringLiteral("dial"), 1);
    if (host.empty()) throw UsageError(QStringLiteral("--dial needs HOST:PORT"));
    // Connections take the source addresses in turn.
    uint64_t turn = 0;
    const auto nextSource = [&]() -> QHostAddress {
      if (!sources) return {};
      const uint64_t span = uint64_t{sources->last} - sources->first + 1;
      return QHostAddress(static_cast<quint32>(sources->first + turn++ % span));
    };
    // One dialler carries all devices of the shared bus. With --count the loop below makes one per
    // bus instead; without it ownLines is empty and the loop adds nothing.
    if (!many) diallers.push_back(std::make_unique<Dialler>(bus, host, port, nextSource()));
    for (const auto& line : ownLines) {
      diallers.push_back(std::make_unique<Dialler>(*line, host, port, nextSource()));
    }
    for (const auto& dialler : diallers) {
      // Only a source address that cannot be bound ends the command here. A server that is not up
      // yet does not, as that shows later and the dialler goes on trying.
      if (!dialler->Dial(&error)) {
        throw UsageError(QStringLiteral("--source: %1").arg(QString::fromStdString(error)));
      }
    }
    linkName = "dial:" + host + ":" + std::to_string(port);
    status = "dialling " + host + ":" + std::to_string(port);
  } else {
    if (!pty.Open(error))
      throw UsageError(QStringLiteral("--pty: %1").arg(QString::fromStdString(error)));
    pty.SetBaud(static_cast<int>(NumberOption(parser, QStringLiteral("baud"), 0, kMaxPtyBaud)));
    linkName = "serial:" + pty.Path();
    status = pty.Path();
  }
  if (json) {
    Say("", status);
  } else {
    PrintLine(status);
  }
  QTimer lines;
  int k = 0;
  // k counts the ticks from 0 and moves the readings on. Reading *vdn is valid because the timer
  // is started only when --vdn was given. The first lines go out one interval after the start, not
  // at once.
  QObject::connect(&lines, &QTimer::timeout, &lines, [&] {
    const std::string text = VdnLines(*vdn, addresses, k++);
    if (tcp) {
      server.WriteToAll(text);
    } else if (dial) {
      // --vdn excludes --count, so there is one dialler here, and it carries the lines of all
      // devices.
      for (const auto& dialler : diallers) dialler->Write(text);
    } else {
      pty.Write(text);
    }
  });
  if (vdn) lines.start(interval);
  // Sockets, timers and the terminal are served inside this call. Afterwards the line timer,
  // declared last of the objects, is destroyed first, ahead of the transports its function writes
  // to.
  RunUntil([&] { return stopped; });
  return kExitOk;
}

}  // namespace kalvoro::krt
