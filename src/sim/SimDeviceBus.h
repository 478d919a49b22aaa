#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

namespace kalvoro {

// Simulated devices sharing one line, one per address: every byte that arrives reaches each of
// them, and each answers only what is meant for it (or for everyone).
//
// A line may be slow, as a mobile-data link is: then each chunk, to the devices and from them,
// arrives ms + a uniform 0..jitterMs later, never before the chunk sent ahead of it the same way.
struct SimLatency {
  int ms = 0;
  int jitterMs = 0;
};

class SimDeviceBus {
 public:
  explicit SimDeviceBus(SimDeviceContext context) : FContext(std::move(context)) {}

  // Throws std::invalid_argument when a device with that address is on the line already.
  SimDevice& Add(const SimDeviceConfig& config);
  void Feed(const std::string& bytes, const SimReplyPath& path);
  void SetLatency(SimLatency latency) { FLatency = latency; }

  size_t Size() const { return FDevices.size(); }
  SimDevice& Device(size_t index) { return *FDevices.at(index); }

 private:
  // Runs deliver once a chunk sent now has crossed the line in one direction.
  void Cross(double& lastArrival, std::function<void()> deliver);
  void FeedNow(const std::string& bytes, const SimReplyPath& path);

  SimDeviceContext FContext;
  std::vector<std::unique_ptr<SimDevice>> FDevices;
  SimLatency FLatency;
  std::minstd_rand FRandom{std::random_device{}()};
  double FLastToDevices = 0;  // ms of the clock, when the last chunk arrives
  double FLastFromDevices = 0;
};

}  // namespace kalvoro
