/*
 * Turns the result of a clock job into what the user sees: text lines, a JSON object per device,
 * and a closing count. PrintResult takes the failure sentence from FailureText, then either hands
 * over to JsonLine, which gets its error fields from ResultError, or picks a text line by exit
 * code, task and action. The exit code must be set beforehand, because the failure texts and the
 * counts in SummaryLine are sorted by it. No state is kept between calls.
 */
#include "ClockReport.h"

#include <cmath>
#include <cstdio>

#include "Command.h"
#include "Output.h"
#include "Voice.h"
#include "i18n/Language.h"
#include "link/ClockEngineSettings.h"

namespace kalvoro::krt {

namespace {

// The format may use at most two double conversions. A surplus argument is ignored, so callers
// with one number pass 0 as b; text beyond 95 characters is cut off.
std::string Printf(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

namespace {

// A corrected clock has a nonzero exit code but counts as success.
bool Failed(const DeviceResult& r) {
  return r.exitCode != 0 && r.exitCode != kExitCorrected;
}

// What went wrong with the device, as one sentence: the window's where it has one; empty when
// nothing did.
std::string FailureText(const DeviceResult& r) {
  // Comes before the link error: a job that never ran carries leNoConnection as well, and the
  // general link text would hide the precise reason.
  if (!r.problem.empty()) return r.problem;
  const ClockOutcome& o = r.outcome;
  if (o.error != 0) {
    return TrClock(o.action == ClockAction::kSet ? kClockSetFailed : kClockReadFailed) +
           ErrorText(o.error);
  }
  if (r.exitCode == kExitNoClockValue) return TrMarked("krt", kInvalidClockText);
  return {};
}

}  // namespace

std::string OffsetLine(double offset, double uncertainty) {
  // Offsets that would round to zero become a plain 0.0, so that -0.0004 prints as +0.000 and not
  // as -0.000.
  return Printf("offset %+.3f s \u00b1 %.3f s", std::fabs(offset) < 0.0005 ? 0.0 : offset,
                uncertainty);
}

std::string JsonLine(const DeviceResult& r, const ReportStyle& style) {
  const ClockOutcome& o = r.outcome;
  JsonObject json;
  json.AddDevice(r.entry.link.Name(), r.entry.address);
  // A device time of 0 means that there is no valid value; scripts get null instead of a formatted
  // zero date.
  if (o.deviceTime != 0) {
    json.Add("device_time", FormatDateTime(o.deviceTime));
  } else {
    json.AddNull("device_time");
  }
  json.AddSeconds("offset", o.offset)
      .AddSeconds("uncertainty", o.uncertainty)
      .AddBool("utc", style.utc)
      .Add("action", std::string(ActionName(o.action)));
  if (style.roundTrip) json.AddSeconds("round_trip", r.roundTrip);
  return json.AddError(ResultError(r)).Add("time", TimeStamp()).Text();
}

JsonError ResultError(const DeviceResult& r) {
  const ClockOutcome& o = r.outcome;
  if (!r.problem.empty()) return {o.error, r.problemName, r.problem};
  // The error number stays 0 here although the device failed, so only the name and text tell this
  // case from success.
  if (o.error == 0 && r.exitCode == kExitNoClockValue) {
    return {o.error, kInvalidClockName, TrMarked("krt", kInvalidClockText)};
  }
  return LinkError(o.error);
}

void PrintResult(const ClockRequest& request, const DeviceResult& r, const ReportStyle& style) {
  const std::string failure = FailureText(r);
  const std::string time = style.timed ? TimeStamp() + " " : std::string();
  // Said before the json branch, so a failed device gives its sentence in both styles.
  if (!failure.empty()) Say(time + DeviceName(r.entry.link.Name(), r.entry.address), failure);
  if (style.json) return PrintLine(JsonLine(r, style));
  const std::string name =
      time +
      (style.named ? r.entry.link.Name() + " " + std::to_string(r.entry.address) + ": " : "");
  const ClockOutcome& o = r.outcome;
  const std::string zone = style.utc ? " (UTC)" : "";
  // serve tells how slow each device's link is.
  const std::string trip =
      r.roundTrip ? Printf(", round trip %.3f s", *r.roundTrip, 0) : std::string();
  if (!r.problem.empty() || o.error != 0) return;
  if (r.exitCode == kExitNoClockValue) {
    // The line the window would show, as get always prints one.
    PrintLine(name + FormatDateTime(0));
  } else if (request.task == ClockTask::kGet) {
    PrintLine(name + FormatDateTime(o.deviceTime) + (style.utc ? " UTC" : ""));
    // The uncertainty is read on the strength of the offset alone: whoever fills the outcome must
    // set both together.
    if (o.offset) PrintLine(name + OffsetLine(*o.offset, *o.uncertainty));
  } else if (request.task == ClockTask::kSet) {
    PrintLine(name + TrClock(kClockSetDone) + zone + trip);
  } else {
    const std::string threshold = Printf("%.3f s", request.maxOffset, 0) + zone;
    const std::string offset = OffsetLine(*o.offset, *o.uncertainty);
    if (o.action == ClockAction::kNone) {
      PrintLine(name + "in sync: " + offset + ", within " + threshold + "; nothing sent" + trip);
    } else {
      PrintLine(name + "corrected: " + offset + ", beyond " + threshold + "; " +
                TrClock(kClockSetDone) + trip);
    }
  }
}

std::string SummaryLine(const ClockRequest& request, const std::vector<DeviceResult>& results) {
  size_t failed = 0;
  size_t corrected = 0;
  for (const DeviceResult& r : results) {
    failed += Failed(r);
    corrected += r.exitCode == kExitCorrected;
  }
  // Cannot drop below zero, since Failed leaves out corrected devices and no result is counted
  // twice: 8 results with 1 failed and 1 corrected leave 6.
  const size_t fine = results.size() - failed - corrected;
  std::string line = std::to_string(results.size()) + " devices: ";
  switch (request.task) {
    case ClockTask::kGet:
      line += std::to_string(fine) + " read, ";
      break;
    case ClockTask::kSet:
      line += std::to_string(fine) + " set, ";
      break;
    case ClockTask::kSync:
      line += std::to_string(fine) + " in sync, " + std::to_string(corrected) + " corrected, ";
      break;
  }
  return line + std::to_string(failed) + " failed";
}

}  // namespace kalvoro::krt
