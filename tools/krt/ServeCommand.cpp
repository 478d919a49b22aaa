// krt serve: a long-running service that keeps the clocks of devices that dial in right. Every
// device that identifies itself with one of the addresses looked after gets its clock read, and
// set when it is off by more than the threshold, each time it dials in and every --recheck
// minutes while it stays connected.

#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "AddressRanges.h"
#include "ClockFleet.h"
#include "ClockReport.h"
#include "Command.h"
#include "LogOptions.h"
#include "Signals.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "log/NaploComponent.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

namespace {

constexpr double kMsPerMinute = 60000;
constexpr uint16_t kNoConnection = 3;  // link error: the link is not available

struct ServeSettings {
  ClockRequest request;
  TKRTMode mode = PMKRTOnly;
  int recheckMs = 0;
  ReportStyle style;
};

// One device looked after while it is there: its engine, made when the device identifies itself
// and bound by the server, and the clock job that runs on each connection and again every
// recheck period. Once the device has gone and no job runs, onGone is called (from an engine
// callback: the host lets the device go afterwards).
class ServedDevice {
 public:
  ServedDevice(QtPlatform& platform, TKRTTCPServer& server, TNaploComponent* naplo,
               const ServeSettings& settings, int address, std::function<void()> onGone)
      : FPlatform(platform), FSettings(settings), FOnGone(std::move(onGone)), FEngine(platform) {
    ApplyClockEngineSettings(FEngine);
    FEngine.SetWsServerMode(true);
    FEngine.SetKRTTCPServer(&server);
    FEngine.SetKRTAddress(address);
    FEngine.SetKRTMode(settings.mode);
    if (naplo != nullptr) FEngine.SetNaploKomponens(naplo);
    FRecheck.setSingleShot(true);
    QObject::connect(&FRecheck, &QTimer::timeout, &FRecheck, [this] { Handle(); });
    FEngine.OnConnect = [this](const void*) {
      FRecheck.stop();
      // A device that dials again while its job runs is handled again once the job is done.
      if (FJob) {
        FAgain = true;
      } else {
        Handle();
      }
    };
    FEngine.OnDisConnect = [this](const void*) {
      FRecheck.stop();
      if (!FJob) FOnGone();
    };
  }

  void SetActive(bool on) { FEngine.SetActive(on); }
  // Gone and no job running.
  bool Idle() const { return !FJob && !FEngine.Connected(); }

  // Ends what runs: the job without a report, the timer, the engine.
  void Stop() {
    FJob.reset();
    FRecheck.stop();
    FEngine.SetActive(false);
  }

 private:
  void Handle() {
    FAgain = false;
    DeviceResult result;
    result.entry.link.kind = DeviceLink::kDial;
    result.entry.link.host = FEngine.Host();
    result.entry.link.port = FEngine.Port();
    result.entry.address = FEngine.KRTAddress();
    result.entry.mode = FSettings.mode;
    ClockRequest request = FSettings.request;
    request.address = result.entry.address;
    FJob = std::make_unique<ClockJob>(FEngine, FPlatform, request,
                                      [this, result, request](const ClockOutcome& outcome) mutable {
                                        result.outcome = outcome;
                                        result.exitCode = ExitCodeOf(request, outcome);
                                        PrintResult(request, result, FSettings.style);
                                        FJob.reset();
                                        if (!FEngine.Connected()) return FOnGone();
                                        if (FAgain) return Handle();
                                        FRecheck.start(FSettings.recheckMs);
                                      });
    FJob->Start();
  }

  QtPlatform& FPlatform;
  const ServeSettings& FSettings;
  std::function<void()> FOnGone;
  TKRTComms FEngine;
  QTimer FRecheck;
  std::unique_ptr<ClockJob> FJob;
  bool FAgain = false;
};

void AddOptions(QCommandLineParser& parser) {
  parser.addOptions({
      {QStringLiteral("listen"),
       QStringLiteral("Listen for the devices on PORT of HOST (default: every interface)."),
       QStringLiteral("[HOST:]PORT")},
      {QStringLiteral("addresses"),
       QStringLiteral("The addresses of the devices to look after: comma-separated addresses "
                      "and ranges, such as 2,5,10-20 (ranges pass over 250 and 255). Devices "
                      "with other addresses are logged and left alone."),
       QStringLiteral("LIST|A-B")},
      {QStringLiteral("variant"), QStringLiteral("Frame variant: krt or krtw. Default krt."),
       QStringLiteral("krt|krtw"), QStringLiteral("krt")},
      {QStringLiteral("max-offset"),
       QStringLiteral("Set a device's clock when its offset is beyond SECONDS (below 1 the "
                      "offset is measured to the millisecond). Default 2."),
       QStringLiteral("SECONDS"), QStringLiteral("2")},
      {QStringLiteral("align"),
       QStringLiteral("Send the new time so that it arrives on a second boundary.")},
      {QStringLiteral("recheck"),
       QStringLiteral("Check a device that stays connected again every MIN minutes (fractions "
                      "too). Default 60."),
       QStringLiteral("MIN"), QStringLiteral("60")},
      {QStringLiteral("ident-timeout"),
       QStringLiteral("Close a connection that has not identified itself as a device looked "
                      "after within SECONDS (whole seconds, rounded up; 0: never). Default 30."),
       QStringLiteral("SECONDS"), QStringLiteral("30")},
      {QStringLiteral("log"),
       QStringLiteral("Append the packet log and the server's lines to FILE."),
       QStringLiteral("FILE")},
      {QStringLiteral("log-db"),
       QStringLiteral("Write the packet log as records of the table Naplo in the SQLite file "
                      "FILE. A FILE that cannot take records ends the command with exit code 2."),
       QStringLiteral("FILE")},
      {QStringLiteral("json"),
       QStringLiteral("One compact JSON object per device handled, with the keys of krt clock "
                      "--json (link is \"dial:PEERHOST:PEERPORT\") and time, when it was "
                      "handled (\"YYYY-MM-DD HH:MM:SS.zzz\", local).")},
  });
}

// A decimal option up to max, fractions too, 0 only when zeroAllowed; throws UsageError naming
// it otherwise.
double DecimalOption(const QCommandLineParser& parser, const char* option, double max,
                     bool zeroAllowed) {
  const QString text = parser.value(QString::fromLatin1(option));
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < 0 || (value == 0 && !zeroAllowed) || value > max) {
    throw UsageError(QStringLiteral("--%1 must be a number %2 %3, not '%4'")
                         .arg(option, zeroAllowed ? QStringLiteral("from 0 to")
                                                  : QStringLiteral("above 0, at most"))
                         .arg(max)
                         .arg(text));
  }
  return value;
}

}  // namespace

int RunServe(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Keeps the clocks of KRT devices that dial in right: listens on --listen, and every\n"
      "device that identifies itself with one of --addresses gets its clock read and, when it\n"
      "is off by more than --max-offset, set; again each time it dials in and every --recheck\n"
      "minutes while it stays connected. One line per device handled, as krt clock sync\n"
      "prints it (failures on stderr), each beginning with the local time; with --json one\n"
      "object per line on stdout. Runs until SIGINT, SIGTERM or SIGHUP, then closes every\n"
      "connection, writes out the logs and ends with exit code 0. Exit codes: 0 ended by a\n"
      "signal; 2 bad arguments; 13 the port cannot be listened on."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("serve"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(
        QStringLiteral("takes no arguments, not '%1'").arg(parser.positionalArguments().front()));
  }
  RequiredValue(parser, QStringLiteral("listen"));
  const auto [host, port] = HostPortOption(parser, QStringLiteral("listen"), 1);
  RequiredValue(parser, QStringLiteral("addresses"));
  ServeSettings settings;
  settings.mode = VariantOption(parser, QStringLiteral("variant"));
  const AddressRanges served(parser, QStringLiteral("addresses"),
                             settings.mode == PMKRTOnly ? 249 : UINT32_MAX);
  settings.request.task = ClockTask::kSync;
  settings.request.maxOffset = DecimalOption(parser, "max-offset", 86400, true);
  settings.request.precise = settings.request.maxOffset < 1;
  settings.request.align = parser.isSet(QStringLiteral("align"));
  settings.recheckMs = static_cast<int>(std::lround(
      DecimalOption(parser, "recheck", INT32_MAX / kMsPerMinute, false) * kMsPerMinute));
  const auto identTimeout =
      static_cast<int>(std::ceil(DecimalOption(parser, "ident-timeout", 86400, true)));
  settings.style.json = parser.isSet(QStringLiteral("json"));
  settings.style.named = true;
  settings.style.timed = true;

  // Declared before the server and the engines, which let go of them when they go.
  QtPlatform platform;
  TNaploComponent naplo;
  const bool logging = OpenLogs(parser, naplo);
  TKRTTCPServer server(platform);
  server.SetListenAddress(host);
  server.SetPort(port);
  server.SetKRTMode(settings.mode);  // the identification request speaks the devices' variant
  server.SetIdentTimeout(identTimeout);
  if (logging) server.SetNaploKomponens(&naplo);
  // A device's engine is made when it identifies itself and let go once it has gone.
  std::map<uint32_t, std::unique_ptr<ServedDevice>> devices;
  QObject context;  // goes first: what it still has queued is dropped with it
  bool stopping = false;
  server.OnUnknownAddress = [&](uint32_t address) {
    if (stopping || !served.Contains(address)) return;
    auto device = std::make_unique<ServedDevice>(platform, server, logging ? &naplo : nullptr,
                                                 settings, static_cast<int>(address), [&, address] {
                                                   QTimer::singleShot(0, &context, [&, address] {
                                                     const auto it = devices.find(address);
                                                     if (it != devices.end() && it->second->Idle())
                                                       devices.erase(it);
                                                   });
                                                 });
    device->SetActive(true);
    devices.emplace(address, std::move(device));
  };
  server.SetActive(true);
  if (!server.Active()) {
    std::fprintf(stderr, "krt serve: cannot listen on %s%d: %s\n",
                 host.empty() ? "" : (host + ":").c_str(), port, server.ListenError().c_str());
    return LinkErrorExit(kNoConnection);
  }
  std::fprintf(stderr, "krt serve: listening on port %d for %llu devices\n", server.ListeningPort(),
               static_cast<unsigned long long>(served.Count()));

  QEventLoop loop;
  const auto notifier = OnStopSignals([&] { loop.quit(); });
  loop.exec();
  stopping = true;
  for (auto& [address, device] : devices) device->Stop();
  CloseConnections(server);
  return kExitOk;
}

}  // namespace kalvoro::krt
