// krt serve: a long-running service that keeps the clocks of devices that dial in right. Every
// device that identifies itself with one of the addresses looked after gets its clock read, and
// set when it is off by more than the threshold, each time it dials in and every --recheck
// minutes while it stays connected.

#include <QTimer>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "ClockFleet.h"
#include "ClockReport.h"
#include "Command.h"
#include "DeviceOptions.h"
#include "HistoryOutlet.h"
#include "RateLimitedLines.h"
#include "ServeMetrics.h"
#include "ServiceNotify.h"
#include "Signals.h"
#include "Values.h"
#include "Voice.h"
#include "Wait.h"
#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/RoundTrip.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

namespace {

constexpr double kMsPerMinute = 60000;
constexpr double kMaxOffsetSeconds = 86400;
constexpr unsigned kGroups =
    kVariantOption | kEngineOptions | kLogOptions | kJsonOption | kHistoryOptions;

struct ServeSettings {
  ClockRequest request;
  EngineOptions options;
  int recheckMs = 0;
  ReportStyle style;
  std::function<void(const DeviceResult&)> onResult;  // after its line
  HistoryOutlet* history = nullptr;
};

// One device looked after while it is there: its engine, made when the device identifies itself
// and bound by the server, and the clock job that runs on each connection and again every
// recheck period. Once the device has gone and no job runs, onGone is called (from an engine
// callback: the host lets the device go afterwards).
class ServedDevice {
 public:
  ServedDevice(QtPlatform& platform, TKRTTCPServer& server, LogOutlets& logs,
               const ServeSettings& settings, int address, std::function<void()> onGone)
      : FPlatform(platform),
        FServer(server),
        FSettings(settings),
        FOnGone(std::move(onGone)),
        FEngine(platform) {
    DeviceLink dialIn;
    dialIn.kind = DeviceLink::kDial;
    SetUpEngine(FEngine, dialIn, settings.options, logs, &server, FRoundTrip);
    FEngine.SetKRTAddress(address);
    FRecheck.setSingleShot(true);
    QObject::connect(&FRecheck, &QTimer::timeout, &FRecheck, [this] { Handle(); });
    FEngine.OnConnect = [this](const void*) {
      FRecheck.stop();
      // The identification answered the server's request: the link's first round trip.
      if (const auto ms = FServer.IdentRoundTripMs(FEngine.ClientSocket())) {
        FRoundTrip.Answered(1, *ms);
      }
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
  bool Bound() const { return FEngine.Connected(); }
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
    result.entry.mode = FSettings.options.variant;
    ClockRequest request = FSettings.request;
    request.address = result.entry.address;
    FJob = std::make_unique<ClockJob>(
        FEngine, FPlatform, request, [this, result, request](const ClockOutcome& outcome) mutable {
          result.outcome = outcome;
          result.roundTrip = FRoundTrip.HasSample() ? std::optional(FRoundTrip.SmoothedMs() / 1000)
                                                    : outcome.roundTrip;
          result.exitCode = ExitCodeOf(request, outcome);
          PrintResult(request, result, FSettings.style);
          FSettings.history->Add(result);
          FSettings.onResult(result);
          FJob.reset();
          if (!FEngine.Connected()) return FOnGone();
          if (FAgain) return Handle();
          FRecheck.start(FSettings.recheckMs);
        });
    FJob->Start();
  }

  QtPlatform& FPlatform;
  const TKRTTCPServer& FServer;
  const ServeSettings& FSettings;
  std::function<void()> FOnGone;
  RoundTripEstimator FRoundTrip;  // before the engine, which asks it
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
      {QStringLiteral("metrics"),
       QStringLiteral("Serve metrics in the Prometheus text format at /metrics on PORT of HOST "
                      "(default 127.0.0.1)."),
       QStringLiteral("[HOST:]PORT")},
  });
  AddDeviceOptions(parser, kGroups);
}

}  // namespace

int RunServe(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Keeps the clocks of KRT devices that dial in right: listens on --listen, and every\n"
      "device that identifies itself with one of --addresses gets its clock read and, when it\n"
      "is off by more than --max-offset, set; again each time it dials in and every --recheck\n"
      "minutes while it stays connected. One line per device handled, as krt clock sync\n"
      "prints it (failures on stderr), each beginning with the time; with --json one object\n"
      "per line on stdout, with the keys of krt clock --json (link is\n"
      "\"dial:PEERHOST:PEERPORT\"). SIGHUP reopens the --log and --history files (after log\n"
      "rotation moved them, later records go to new files at their paths). Runs until SIGINT\n"
      "or SIGTERM, then closes every connection, writes out the logs and ends with exit code\n"
      "0. Exit codes: 0 ended by a signal; 2 bad arguments; 13 the port cannot be listened on."));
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
  settings.options = ReadEngineOptions(parser, kGroups);
  // Ranges cost nothing per address, so they may reach the top of the variant's; a device
  // can only identify itself with an address its engine can hold.
  const AddressRanges served(parser.value(QStringLiteral("addresses")),
                             AddressRule{settings.options.variant, false, UINT32_MAX},
                             QStringLiteral("--addresses"));
  settings.request.task = ClockTask::kSync;
  settings.request.maxOffset =
      DecimalOption(parser, QStringLiteral("max-offset"), 0, kMaxOffsetSeconds);
  settings.request.precise = settings.request.maxOffset < 1;
  settings.request.align = parser.isSet(QStringLiteral("align"));
  settings.recheckMs = static_cast<int>(std::lround(
      DecimalOption(parser, QStringLiteral("recheck"), 0, INT32_MAX / kMsPerMinute, false) *
      kMsPerMinute));
  const auto identTimeout =
      static_cast<int>(std::ceil(DecimalOption(parser, QStringLiteral("ident-timeout"), 0, 86400)));
  settings.style.json = parser.isSet(QStringLiteral("json"));
  settings.style.named = true;
  settings.style.timed = true;
  settings.style.roundTrip = true;

  // Declared before the server and the engines, which let go of them when they go.
  QtPlatform platform;
  LogOutlets logs(parser);
  HistoryOutlet history(parser);
  settings.history = &history;
  TKRTTCPServer server(platform);
  server.SetListenAddress(host);
  server.SetPort(port);
  // The identification request speaks the devices' variant.
  server.SetKRTMode(settings.options.variant);
  server.SetIdentTimeout(identTimeout);
  logs.Attach(server);
  // A device's engine is made when it identifies itself and let go once it has gone.
  std::map<uint32_t, std::unique_ptr<ServedDevice>> devices;
  QObject context;  // goes first: what it still has queued is dropped with it
  bool stopping = false;
  const auto counts = [&] {
    ServeCounts c{server.ClientCount(), server.UnidentifiedCount(), 0};
    for (const auto& [address, device] : devices) c.devicesBound += device->Bound();
    return c;
  };
  ServeMetrics metrics(platform, counts);
  settings.onResult = [&](const DeviceResult& result) { metrics.Record(result); };
  if (parser.isSet(QStringLiteral("metrics"))) {
    const auto [metricsHost, metricsPort] = HostPortOption(parser, QStringLiteral("metrics"), 1);
    Say({}, "metrics on " + metrics.Listen(metricsHost, metricsPort));
  }
  RateLimitedLines notices(platform, [](const std::string& line) { Say({}, line); });
  server.OnNotice = [&](TKRTTCPServer::TNotice kind, const std::string& text) {
    notices.Add(static_cast<int>(kind), text);
  };
  server.OnUnknownAddress = [&](uint32_t address) {
    if (stopping || !served.Contains(address)) return;
    const auto release = [&, address] {
      QTimer::singleShot(0, &context, [&, address] {
        const auto it = devices.find(address);
        if (it != devices.end() && it->second->Idle()) devices.erase(it);
      });
    };
    auto device = std::make_unique<ServedDevice>(platform, server, logs, settings,
                                                 static_cast<int>(address), release);
    device->SetActive(true);
    devices.emplace(address, std::move(device));
  };
  DeviceLink listening;
  listening.kind = DeviceLink::kListen;
  listening.host = host;
  listening.port = port;
  const std::string listen = listening.Name();
  server.SetActive(true);
  if (!server.Active()) {
    Say(listen, "cannot listen: " + server.ListenError());
    return LinkErrorExit(leNoConnection);
  }
  Say(listen, "listening on port " + std::to_string(server.ListeningPort()) + " for " +
                  std::to_string(served.Count()) + " devices");

  bool stopped = false;
  const auto notifier = OnStopSignals([&] { stopped = true; }, [&] { history.Reopen(); });
  ServiceNotify service(platform, SystemdChannel(), [&] { return StatusText(counts()); });
  service.Ready();
  RunUntil([&] { return stopped; });
  service.Stopping();
  stopping = true;
  for (auto& [address, device] : devices) device->Stop();
  CloseConnections(server);
  return kExitOk;
}

}  // namespace kalvoro::krt
