#pragma once

// What krt clock says of each device: text lines for people, or one compact JSON object per
// device for scripts, and a summary line for a list of devices.

#include <string>
#include <vector>

#include "ClockFleet.h"
#include "Json.h"

namespace kalvoro::krt {

struct ReportStyle {
  bool json = false;
  bool utc = false;
  bool named = false;  // several devices: every line names its device
  bool timed = false;  // every text line tells when
  bool roundTrip = false;  // every line tells the link's round trip (null when unknown)
};

// "offset +2.350 s ± 0.004 s".
std::string OffsetLine(double offset, double uncertainty);

// The device's lines: what it showed or what was done on stdout (with json, the object alone),
// a failure on stderr.
void PrintResult(const ClockRequest& request, const DeviceResult& result, const ReportStyle& style);

// {"link":…,"address":…,"device_time":…,"offset":…,"uncertainty":…,"utc":…,"action":…,
//  ["round_trip":…,] "error":…,"error_name":…,"error_text":…,"time":…} on one line; time is
// now.
std::string JsonLine(const DeviceResult& result, const ReportStyle& style);

// What went wrong with the device as every object about a device tells it (an empty name when
// nothing did).
JsonError ResultError(const DeviceResult& result);

// "8 devices: 6 in sync, 1 corrected, 1 failed" (get: "read", set: "set" instead).
std::string SummaryLine(const ClockRequest& request, const std::vector<DeviceResult>& results);

}  // namespace kalvoro::krt
