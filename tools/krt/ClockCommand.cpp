// krt clock get|set|sync: reads, sets or corrects the clocks of devices through link engines,
// configured as the clock application configures them.

#include <QDateTime>
#include <cstdio>
#include <vector>

#include "ClockDevices.h"
#include "ClockFleet.h"
#include "ClockReport.h"
#include "Command.h"
#include "DeviceOptions.h"
#include "HistoryOutlet.h"
#include "Progress.h"
#include "Values.h"
#include "link/ClockEngineSettings.h"
#include "platform/qt/QtPlatform.h"

namespace kalvoro::krt {

namespace {

// The upper limit for --max-offset: 86400 seconds, one day.
constexpr double kMaxOffsetSeconds = 86400;
// One mask for declaring the options in AddOptions and for reading them through LinkOption and
// ReadEngineOptions, so that the groups read are the groups declared.
constexpr unsigned kGroups = kTalkOptions | kDialInOptions | kDevicesFile | kHistoryOptions;

// Must run before the arguments are parsed. The defaults given here, \"2\" for --address and
// \"64\" for --parallel, come back from the parser even when the user left the option out; only
// isSet tells the difference.
void AddOptions(QCommandLineParser& parser) {
  AddDeviceOptions(parser, kGroups);
  parser.addOptions({
      ValueOption("address",
                  "Device address, or several comma-separated and ranges A-B (devices on the "
                  "same line, handled one after the other): 1..249 (KRT) or 1..2147483647 "
                  "(KRTW), not 250. Default 2. set only: 255 broadcasts and expects no "
                  "acknowledgement.",
                  "A[,A...]", "2"),
      ValueOption("parallel",
                  "With --devices: links handled at the same time at most; the others wait their "
                  "turn. Default 64.",
                  "N", "64"),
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
  });
  parser.addPositionalArgument(
      QStringLiteral("get|set|sync"),
      QStringLiteral("get prints the device's time as YYYY-MM-DD HH:MM:SS; set sends it the "
                     "computer's local time and prints \"%1\"; sync measures the offset and "
                     "sets the clock only beyond --max-offset")
          .arg(QString::fromUtf8(kClockSetDone)));
}

// The devices the options name, checked before anything is opened. Only set broadcasts.
std::vector<DeviceEntry> Devices(const QCommandLineParser& parser, bool broadcast) {
  // Without a link among the options the devices come from the --devices file. Each line there
  // names its own link, so a --address beside it is refused.
  const std::optional<DeviceLink> link = LinkOption(parser, kGroups);
  const TKRTMode mode = VariantOption(parser, QStringLiteral("variant"));
  if (!link) {
    // isSet and not the value: the value is never missing, because --address has a default.
    if (parser.isSet(QStringLiteral("address"))) {
      throw UsageError(QStringLiteral("--address goes with --host, --serial or --listen only"));
    }
    // The variant and baud rate from the command line serve only as defaults here, for lines that
    // name none themselves.
    return ReadDeviceFile(parser.value(QStringLiteral("devices")), mode,
                          PositiveOption(parser, QStringLiteral("baud")), broadcast);
  }
  // Every address becomes an entry of its own with the same link and variant. \"--address 2,3,7\"
  // with one --host gives three entries that differ only in the address.
  std::vector<DeviceEntry> devices;
  for (const uint32_t address :
       AddressList(parser.value(QStringLiteral("address")), EngineAddressRule(mode, broadcast),
                   QStringLiteral("--address"))) {
    devices.push_back({*link, static_cast<int>(address), mode});
  }
  return devices;
}

// What the options ask of each device.
ClockRequest Request(const QCommandLineParser& parser, const QString& action) {
  ClockRequest request;
  // Whatever is neither get nor set ends up as sync, so the caller must have checked the word
  // already, as RunClock does.
  request.task = action == QLatin1String("get")   ? ClockTask::kGet
                 : action == QLatin1String("set") ? ClockTask::kSet
                                                  : ClockTask::kSync;
  const auto flag = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  // Each row holds an option, whether the chosen task allows it, and the words for the error.
  // \"set --precise\" finds allowed false in the second row and fails with \"--precise goes with
  // get and sync only\".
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
  // Copied without a look at the task, since the loop above has already thrown for a flag that
  // does not fit it.
  request.offset = flag("offset");
  request.precise = flag("precise");
  request.align = flag("align");
  // sync has no default threshold: --max-offset must be given, from 0 to kMaxOffsetSeconds. For
  // the other tasks maxOffset stays as ClockRequest sets it.
  if (request.task == ClockTask::kSync) {
    RequiredValue(parser, QStringLiteral("max-offset"));
    request.maxOffset = DecimalOption(parser, QStringLiteral("max-offset"), 0, kMaxOffsetSeconds);
  }
  // A device kept in UTC is compared with the computer's clock in UTC.
  if (flag("utc")) request.clockShift = -QDateTime::currentDateTime().offsetFromUtc();
  return request;
}

}  // namespace

// Goes from the arguments to an exit code in three stages: read and check all options, create the
// platform and the outlets, then let RunFleet do the work and report through onResult. Bad
// arguments leave as UsageError exceptions.
int RunClock(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Reads (get) or sets (set) the clock of KRT devices over TCP/IP or a serial port, or\n"
      "over the connection a device opens itself (--listen), with the clock application's\n"
      "link settings; sync sets a clock only when it is off by more than --max-offset.\n"
      "Offsets are the device's clock minus the computer's, in seconds. Several devices\n"
      "(--address 2,3,7 on one link, or --devices FILE) are handled one after the other on\n"
      "one link and at the same time on different links, and a summary line ends the run.\n"
      "A failure is reported on stderr as the application's sentence after the device's name:\n"
      "\"krt clock: tcp:10.0.0.5:1001 address 2: Nem tudtam leolvasni az időt. A hiba oka:\n"
      "A készülék nem válaszol.\"\n"
      "Exit codes (the worst of all devices): 0 done (sync: within the threshold); 2 bad\n"
      "arguments; 3 --listen: the device did not dial in within --wait; 5 sync: the clock was\n"
      "set; 6 the device answered without a valid clock value (the line printed is then\n"
      "1899-12-30 00:00:00); 10 + the link error code when the command failed (13 no\n"
      "connection, also when the host name does not resolve or --listen cannot listen; 15 the\n"
      "device does not answer, 17 wrong answer, 21 the serial port does not exist, ...; 109\n"
      "above 99)."));
  AddOptions(parser);
  // False means there is nothing left to run, and the command ends as a success.
  if (!ParseArguments(parser, QStringLiteral("clock"), arguments)) return kExitOk;
  const QString action = SinglePositional(parser, QStringLiteral("get|set|sync"));
  // Has to come before Request, which would take an unknown word for sync.
  if (action != QLatin1String("get") && action != QLatin1String("set") &&
      action != QLatin1String("sync")) {
    throw UsageError(QStringLiteral("expects get, set or sync, not '%1'").arg(action));
  }
  FleetSettings settings;
  settings.request = Request(parser, action);
  // The second argument lets only set accept the broadcast address. Like the other options, the
  // device list is read before the platform exists, so a mistake in it ends the command with
  // nothing opened.
  const std::vector<DeviceEntry> devices =
      Devices(parser, settings.request.task == ClockTask::kSet);
  settings.options = ReadEngineOptions(parser, kGroups);
  settings.parallel = PositiveOption(parser, QStringLiteral("parallel"));

  // Declared before the engines, which let go of them when they go.
  QtPlatform platform;
  // settings holds only a pointer to logs, so logs has to outlive RunFleet.
  LogOutlets logs(parser);
  settings.logs = &logs;
  HistoryOutlet history(parser);
  ReportStyle style;
  style.json = parser.isSet(QStringLiteral("json"));
  style.utc = parser.isSet(QStringLiteral("utc"));
  // With a single device its name would add nothing, so results carry names only from two devices
  // on.
  style.named = devices.size() > 1;
  Progress progress("clock", devices.size());
  // Called with one device's result while the run goes on. The progress display is cleared before
  // the result is printed, so the two do not mix, and is stepped once the result is also in the
  // history. The references captured stay valid, since RunFleet returns before these locals go.
  settings.onResult = [&](const DeviceResult& result) {
    progress.Clear();
    PrintResult(settings.request, result, style);
    history.Add(result);
    progress.Step();
  };
  // Every engine is configured (log files checked, numbers read) before anything is sent.
  const std::vector<DeviceResult> results = RunFleet(platform, devices, settings);
  // Takes away what the last Step left on display, before the summary is written.
  progress.Clear();
  int exitCode = kExitOk;
  // Folds the codes of all devices into one, starting from kExitOk, so a single failure among many
  // successes still shows in the exit code.
  for (const DeviceResult& result : results) exitCode = WorseExitCode(exitCode, result.exitCode);
  // A --devices file gets a summary even when it names just one device; a single --address does
  // not.
  if (devices.size() > 1 || parser.isSet(QStringLiteral("devices"))) {
    // With --json the summary, which is plain text, goes to stderr to stay out of the JSON on
    // stdout.
    std::fprintf(style.json ? stderr : stdout, "%s\n",
                 SummaryLine(settings.request, results).c_str());
  }
  return exitCode;
}

}  // namespace kalvoro::krt
