#include "ClockReport.h"

#include <cmath>
#include <cstdio>

#include "Command.h"
#include "Output.h"
#include "i18n/Language.h"
#include "link/ClockEngineSettings.h"

namespace kalvoro::krt {

namespace {

std::string Printf(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string Number(const std::optional<double>& value) {
  if (!value) return "null";
  return Printf("%.3f", std::fabs(*value) < 0.0005 ? 0.0 : *value, 0);
}

const char* ActionName(ClockAction action) {
  switch (action) {
    case ClockAction::kSet:
      return "set";
    case ClockAction::kNone:
      return "none";
    case ClockAction::kRead:
      break;
  }
  return "read";
}

bool Failed(const DeviceResult& r) {
  return r.exitCode != 0 && r.exitCode != kExitCorrected;
}

}  // namespace

std::string OffsetLine(double offset, double uncertainty) {
  return Printf("offset %+.3f s \u00b1 %.3f s", std::fabs(offset) < 0.0005 ? 0.0 : offset,
                uncertainty);
}

std::string JsonLine(const DeviceResult& r, bool utc, const std::string& time) {
  const ClockOutcome& o = r.outcome;
  const int error = o.error;
  return "{\"link\":" + JsonString(r.entry.link.Name()) +
         ",\"address\":" + std::to_string(r.entry.address) + ",\"device_time\":" +
         (o.deviceTime != 0 ? JsonString(FormatDateTime(o.deviceTime)) : "null") +
         ",\"offset\":" + Number(o.offset) + ",\"uncertainty\":" + Number(o.uncertainty) +
         ",\"utc\":" + (utc ? "true" : "false") + ",\"action\":\"" + ActionName(o.action) +
         "\",\"error\":" + std::to_string(error) +
         ",\"error_text\":" + JsonString(error != 0 ? TrLinkErrorText(error) : "") +
         (time.empty() ? "" : ",\"time\":" + JsonString(time)) + "}";
}

void PrintResult(const ClockRequest& request, const DeviceResult& r, const ReportStyle& style) {
  const std::string time = style.timed ? DateTimeNow() : std::string();
  if (style.json) {
    std::printf("%s\n", JsonLine(r, style.utc, time).c_str());
    if (!r.problem.empty()) std::fprintf(stderr, "krt clock: %s\n", r.problem.c_str());
    std::fflush(stdout);
    return;
  }
  const std::string name =
      (style.timed ? time + " " : "") +
      (style.named ? r.entry.link.Name() + " " + std::to_string(r.entry.address) + ": " : "");
  const ClockOutcome& o = r.outcome;
  const std::string zone = style.utc ? " (UTC)" : "";
  if (!r.problem.empty()) {
    std::fprintf(stderr, "%skrt clock: %s\n", name.c_str(), r.problem.c_str());
  } else if (o.error != 0) {
    const char* sentence = o.action == ClockAction::kSet ? kClockSetFailed : kClockReadFailed;
    std::fprintf(stderr, "%s%s\n", name.c_str(), TrClockFailure(sentence, o.error).c_str());
  } else if (r.exitCode == kExitNoClockValue) {
    std::printf("%s%s\n", name.c_str(), FormatDateTime(0).c_str());
    std::fprintf(stderr, "%skrt clock: the device's answer holds no valid clock value\n",
                 name.c_str());
  } else if (request.task == ClockTask::kGet) {
    std::printf("%s%s%s\n", name.c_str(), FormatDateTime(o.deviceTime).c_str(),
                style.utc ? " UTC" : "");
    if (o.offset)
      std::printf("%s%s\n", name.c_str(), OffsetLine(*o.offset, *o.uncertainty).c_str());
  } else if (request.task == ClockTask::kSet) {
    std::printf("%s%s%s\n", name.c_str(), TrClock(kClockSetDone).c_str(), zone.c_str());
  } else {
    const std::string threshold = Printf("%.3f s", request.maxOffset, 0) + zone;
    const std::string offset = OffsetLine(*o.offset, *o.uncertainty);
    if (o.action == ClockAction::kNone) {
      std::printf("%sin sync: %s, within %s; nothing sent\n", name.c_str(), offset.c_str(),
                  threshold.c_str());
    } else {
      std::printf("%scorrected: %s, beyond %s; %s\n", name.c_str(), offset.c_str(),
                  threshold.c_str(), TrClock(kClockSetDone).c_str());
    }
  }
  std::fflush(stdout);
}

std::string SummaryLine(const ClockRequest& request, const std::vector<DeviceResult>& results) {
  size_t failed = 0;
  size_t corrected = 0;
  for (const DeviceResult& r : results) {
    failed += Failed(r);
    corrected += r.exitCode == kExitCorrected;
  }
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
