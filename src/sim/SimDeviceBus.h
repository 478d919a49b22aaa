#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

namespace kalvoro {

// Simulated devices sharing one line, one per address: every byte that arrives reaches each of
// them, and each answers only what is meant for it (or for everyone).
class SimDeviceBus {
 public:
  explicit SimDeviceBus(SimDeviceContext context) : FContext(std::move(context)) {}

  // Throws std::invalid_argument when a device with that address is on the line already.
  SimDevice& Add(const SimDeviceConfig& config);
  void Feed(const std::string& bytes, const SimReplyPath& path);

  size_t Size() const { return FDevices.size(); }
  SimDevice& Device(size_t index) { return *FDevices.at(index); }

 private:
  SimDeviceContext FContext;
  std::vector<std::unique_ptr<SimDevice>> FDevices;
};

}  // namespace kalvoro
