#include "sim/SimDeviceBus.h"

#include <stdexcept>

namespace kalvoro {

SimDevice& SimDeviceBus::Add(const SimDeviceConfig& config) {
  for (const auto& device : FDevices) {
    if (device->Address() == config.address) {
      throw std::invalid_argument("A simulated device has address " +
                                  std::to_string(config.address) + " already");
    }
  }
  FDevices.push_back(std::make_unique<SimDevice>(config, FContext));
  return *FDevices.back();
}

void SimDeviceBus::Feed(const std::string& bytes, const SimReplyPath& path) {
  for (const auto& device : FDevices) device->Feed(bytes, path);
}

}  // namespace kalvoro
