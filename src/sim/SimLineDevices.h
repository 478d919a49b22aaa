#pragma once

#include "platform/sim/SimLine.h"
#include "platform/sim/SimPlatform.h"
#include "sim/SimDeviceBus.h"

namespace kalvoro {

// Virtual time and the platform's queue, for devices under a SimPlatform.
SimDeviceContext SimContextOf(SimPlatform& platform);

// Simulated devices at the far end of a SimLine: what the engine's port writes reaches every
// device, and their replies come back over the line, each way transitMs later. Takes the
// line's OnWritten; must not outlive the platform.
class SimLineDevices : public SimDeviceBus {
 public:
  SimLineDevices(SimPlatform& platform, SimLine& line, int transitMs = 0);
  ~SimLineDevices();
  SimLineDevices(const SimLineDevices&) = delete;
  SimLineDevices& operator=(const SimLineDevices&) = delete;

 private:
  SimLine& FLine;
};

}  // namespace kalvoro
