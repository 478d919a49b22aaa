// krt fleet: how the clocks of a fleet stand, from the history that krt serve and krt clock
// write with --history: one line (or JSON object) per device, the worst first, and on request a
// page to look at.

#include <QDateTime>
#include <QFile>
#include <cmath>
#include <cstdio>

#include "Command.h"
#include "FleetPage.h"
#include "Output.h"
#include "Values.h"
#include "history/Health.h"
#include "history/HistoryStore.h"

namespace kalvoro::krt {

namespace {

// Upper limits for the options. 1e6 ppm is a clock that gains or loses a full second per second,
// and 1e6 hours is about 114 years.
constexpr double kMaxDriftPpm = 1e6;
constexpr double kMaxHours = 1e6;

// The format must hold exactly one conversion for a double. Text beyond 47 characters is cut by
// snprintf, so keep the formats short; longer lines are joined from several calls.
std::string Printf(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Builds the --json form of a device. The keys are the ones the help text of --json lists, so a
// change here has to be made there too.
std::string JsonLine(const DeviceHealth& h) {
  JsonObject json;
  json.Add("address", h.address).Add("link", h.link);
  // The key stays in the object as null for a device that was never seen, so readers find the same
  // key on each line.
  if (h.lastSeen) {
    json.Add("last_seen", UtcTimeStamp(*h.lastSeen));
  } else {
    json.AddNull("last_seen");
  }
  return json.AddSeconds("last_offset", h.lastOffset)
      .AddSeconds("drift_ppm", h.driftPpm)
      .AddSeconds("drift_uncertainty_ppm", h.driftUncertaintyPpm)
      .Add("sets", int64_t{h.sets})
      .Add("failures", int64_t{h.failures})
      .Add("flags", h.Flags())
      .Text();
}

// "7 dial:10.0.0.5:40112 seen 2026-…+01:00 offset +0.012 s drift +120.3 ± 2.1 ppm (+10.394
// s/day) sets 3 failures 0: drift".
std::string TextLine(const DeviceHealth& h) {
  std::string line = std::to_string(h.address) + " " + h.link + " seen " +
                     (h.lastSeen ? UtcTimeStamp(*h.lastSeen) : std::string("never"));
  // The plus in the format keeps the sign of the offset visible in both directions, as in +0.012
  // or -0.012.
  line += h.lastOffset ? Printf(" offset %+.3f s", *h.lastOffset) : " offset unknown";
  // Only driftPpm is tested, yet the uncertainty and SecondsPerDay() are dereferenced too, so both
  // must have a value whenever driftPpm has one. For 120.3 ppm the daily figure is 120.3 * 86400 /
  // 1e6 = 10.394 s.
  if (h.driftPpm) {
    line += Printf(" drift %+.1f", *h.driftPpm) +
            Printf(" \u00b1 %.1f ppm", *h.driftUncertaintyPpm) +
            Printf(" (%+.3f s/day)", *h.SecondsPerDay());
  } else {
    line += " drift unknown";
  }
  line += " sets " + std::to_string(h.sets) + " failures " + std::to_string(h.failures) + ": ";
  std::string flags;
  // The comma goes in front of each flag but the first, so drift and silent give "drift,silent";
  // no flags at all read as "ok" below.
  for (const std::string& flag : h.Flags()) flags += (flags.empty() ? "" : ",") + flag;
  return line + (flags.empty() ? "ok" : flags);
}

// The defaults "50" and "48" are parsed like typed values and are repeated in the help texts;
// change both together.
void AddOptions(QCommandLineParser& parser) {
  parser.addOptions({
      ValueOption("history", "The history file that krt serve or krt clock wrote.", "FILE"),
      {QStringLiteral("json"),
       QStringLiteral("Print one compact JSON object per device instead, with the keys "
                      "address, link, last_seen, last_offset, drift_ppm, "
                      "drift_uncertainty_ppm, sets, failures and flags.")},
      ValueOption("html", "Also write the fleet as one self-contained HTML page to FILE.", "FILE"),
      ValueOption("max-drift",
                  "Flag drift beyond PPM (by more than twice its uncertainty). Default 50.", "PPM",
                  "50"),
      ValueOption("silent-after",
                  "Flag a device not seen for more than HOURS as silent. Default 48.", "HOURS",
                  "48"),
  });
}

}  // namespace

// Reads the history, has AssessFleet judge it, prints a line per device in the order AssessFleet
// returns and then writes the page if asked. Bad arguments and file trouble leave as UsageError;
// the return value tells whether a device is flagged.
int RunFleet(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(
      "Tells how the clocks of a fleet stand, from the history that krt serve and krt clock\n"
      "write with --history: one line per device, the worst first: its address, link, when it\n"
      "was last seen, its last offset, its drift rate (ppm and s/day, from the offsets\n"
      "measured between sets, with its uncertainty), its sets and failures in the last 30\n"
      "days, and its flags: drift (beyond --max-drift), reset (the clock read before 2001 or\n"
      "jumped back by more than a day in the last 30 days: a lost clock), silent (not seen for\n"
      "more than --silent-after hours), failing (the most recent check failed).\n"
      "Exit codes: 0 no device flagged; 1 a device is flagged; 2 bad arguments or a history\n"
      "that cannot be read."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("fleet"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(
        QStringLiteral("takes no arguments, not '%1'").arg(parser.positionalArguments().front()));
  }
  const QString path = RequiredValue(parser, QStringLiteral("history"));
  HealthSettings settings;
  settings.maxDriftPpm = DecimalOption(parser, QStringLiteral("max-drift"), 0, kMaxDriftPpm);
  settings.silentAfterHours = DecimalOption(parser, QStringLiteral("silent-after"), 0, kMaxHours);
  // Milliseconds to seconds with the fraction kept: 1700000000123 becomes 1700000000.123. The same
  // moment serves the assessment and the date on the page, so the two agree.
  settings.now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
  // Reading must not make a file where there was none.
  if (!QFile::exists(path)) {
    throw UsageError(QStringLiteral("--history: no such file '%1'").arg(path));
  }
  HistoryStore store(path.toStdString());
  // Has to come before ReadAll, so that an unreadable history ends in an error and not in a report
  // on an empty fleet.
  if (!store.Problem().empty()) {
    throw UsageError(QStringLiteral("--history: cannot read '%1': %2")
                         .arg(path, QString::fromStdString(store.Problem())));
  }
  const std::vector<DeviceHistory> fleet = AssessFleet(store.ReadAll(), settings);
  const bool json = parser.isSet(QStringLiteral("json"));
  bool flagged = false;
  for (const DeviceHistory& device : fleet) {
    // Once true it stays true, so one flagged device decides the exit code whatever healthy
    // devices follow.
    flagged = flagged || !device.health.Flags().empty();
    PrintLine(json ? JsonLine(device.health) : TextLine(device.health));
  }
  // The device lines are already printed at this point, so a page that cannot be written still
  // leaves them on the output, but ends in an error instead of the fleet's exit code.
  if (parser.isSet(QStringLiteral("html"))) {
    QFile page(parser.value(QStringLiteral("html")));
    const std::string text = FleetPage(fleet, settings.now);
    // Truncate replaces an earlier page. A write that returns fewer bytes than asked, or -1,
    // counts as failed just like a failed open.
    if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        page.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size())) {
      throw UsageError(
          QStringLiteral("--html: cannot write '%1': %2").arg(page.fileName(), page.errorString()));
    }
  }
  return flagged ? kExitFleetFlagged : kExitOk;
}

}  // namespace kalvoro::krt
