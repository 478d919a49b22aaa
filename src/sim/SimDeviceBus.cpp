/*
 * Spreads each incoming chunk over all devices of one line and, when latency is set, delays the
 * chunks both ways. Without latency Feed calls the devices directly; otherwise Cross schedules the
 * request, and the reply path is wrapped so that replies pass through Cross too. Each direction
 * remembers its last arrival time, which keeps its chunks in order.
 */
#include "sim/SimDeviceBus.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kalvoro {

SimDevice& SimDeviceBus::Add(const SimDeviceConfig& config) {
  for (const auto& device : FDevices) {
    if (device->Address() == config.address) {
      throw std::invalid_argument("A simulated device has address " +
                                  std::to_string(config.address) + " already");
    }
  }
  // Devices are held by pointer, so the returned reference stays valid when the vector grows.
  FDevices.push_back(std::make_unique<SimDevice>(config, FContext));
  return *FDevices.back();
}

void SimDeviceBus::Feed(const std::string& bytes, const SimReplyPath& path) {
  if (FLatency.ms == 0 && FLatency.jitterMs == 0) {
    FeedNow(bytes, path);
    return;
  }
  Cross(FLastToDevices, [this, bytes, path] {
    // Replies cross the line back the same slow way.
    const SimReplyPath slow{[this, send = path.send](const std::string& reply) {
                              Cross(FLastFromDevices, [send, reply] { send(reply); });
                            },
                            path.drop};
    FeedNow(bytes, slow);
  });
}

void SimDeviceBus::FeedNow(const std::string& bytes, const SimReplyPath& path) {
  for (const auto& device : FDevices) device->Feed(bytes, path);
}

void SimDeviceBus::Cross(double& lastArrival, std::function<void()> deliver) {
  constexpr double kMsPerDay = 86400000.0;
  const double now = FContext.now() * kMsPerDay;
  std::uniform_int_distribution<int> jitter(0, FLatency.jitterMs);
  // With ms 100, a chunk sent at 0 with jitter 40 arrives at 140; one sent at 10 with jitter 0
  // would arrive at 110 and is held back to 140.
  const double arrival = std::max(now + FLatency.ms + jitter(FRandom), lastArrival);
  lastArrival = arrival;
  FContext.schedule(std::move(deliver), static_cast<int>(std::lround(arrival - now)));
}

}  // namespace kalvoro
