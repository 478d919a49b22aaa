#pragma once

// Runs one clock job on each of a list of devices: one engine per link, up to `parallel` links
// at the same time (the others wait their turn, so time grows with the number of links and
// memory with `parallel`), the devices of one link one after the other. Devices that dial in
// (--listen) each have a link of their own through one shared server, and all of them run at
// once.

#include <functional>
#include <string>
#include <vector>

#include "ClockDevices.h"
#include "clock/ClockJob.h"

namespace kalvoro {
class QtPlatform;
class TKRTComms;
class TKRTTCPServer;
}  // namespace kalvoro

namespace kalvoro::krt {

struct DeviceResult {
  DeviceEntry entry;
  ClockOutcome outcome;
  // Why the job did not run (no dial-in, cannot listen, a host name that does not resolve) and
  // its error_name; empty if it ran.
  std::string problem;
  std::string problemName;
  int exitCode = 0;  // the device's krt exit code
  std::optional<double> roundTrip;  // serve: the link's round trip as measured, seconds
};

struct FleetSettings {
  ClockRequest request;   // the address is each device's own
  EngineOptions options;  // the variant is each device's own
  LogOutlets* logs = nullptr;
  int parallel = 64;  // links at once, besides those of devices that dial in
  // Each device's result, as soon as it is known.
  std::function<void(const DeviceResult&)> onResult;
};

// The krt exit code of one device's outcome (0, 5, 6 or 10 + the link error).
int ExitCodeOf(const ClockRequest& request, const ClockOutcome& outcome);

// The worse of two devices' exit codes: any failure is worse than a correction (5), which is
// worse than success; of two failures, the higher code.
int WorseExitCode(int a, int b);

// Runs the jobs and returns every device's result, in the order of devices.
std::vector<DeviceResult> RunFleet(QtPlatform& platform, const std::vector<DeviceEntry>& devices,
                                   const FleetSettings& settings);

// Stops the server listening and closes its dialled-in connections, each after what is queued on
// it; returns once they are closed (at most a second). Nothing when the server is off.
void CloseConnections(TKRTTCPServer& server);

}  // namespace kalvoro::krt
