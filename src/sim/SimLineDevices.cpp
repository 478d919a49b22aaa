#include "sim/SimLineDevices.h"

namespace kalvoro {

SimDeviceContext SimContextOf(SimPlatform& platform) {
  return {[&platform] { return platform.Now(); },
          [&platform](std::function<void()> task, int delayMs) {
            platform.Post(std::move(task), delayMs);
          }};
}

SimLineDevices::SimLineDevices(SimPlatform& platform, SimLine& line)
    : SimDeviceBus(SimContextOf(platform)), FLine(line) {
  const SimReplyPath path{[&line](const std::string& bytes) { line.Send(bytes); },
                          [&line] { line.Drop(); }};
  line.OnWritten = [this, &line, path] { Feed(line.TakeWritten(), path); };
}

SimLineDevices::~SimLineDevices() {
  FLine.OnWritten = nullptr;
}

}  // namespace kalvoro
