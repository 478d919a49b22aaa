/*
 * Connects a device bus to a simulated serial line through the line's OnWritten callback, using
 * the platform's clock and task queue for time and delays.
 */
#include "sim/SimLineDevices.h"

namespace kalvoro {

SimDeviceContext SimContextOf(SimPlatform& platform) {
  return {[&platform] { return platform.Now(); },
          [&platform](std::function<void()> task, int delayMs) {
            platform.Post(std::move(task), delayMs);
          }};
}

SimLineDevices::SimLineDevices(SimPlatform& platform, SimLine& line, int transitMs)
    : SimDeviceBus(SimContextOf(platform)), FLine(line) {
  const SimReplyPath path{
      [&line, transitMs](const std::string& bytes) { line.Send(bytes, transitMs); },
      [&line] { line.Drop(); }};
  line.OnWritten = [this, &platform, &line, path, transitMs] {
    if (transitMs == 0) return Feed(line.TakeWritten(), path);
    // The capture empties the line at once; only the feeding waits for transitMs.
    platform.Post([this, bytes = line.TakeWritten(), path] { Feed(bytes, path); }, transitMs);
  };
}

SimLineDevices::~SimLineDevices() {
  // The callback holds this, so it must not outlive the object.
  FLine.OnWritten = nullptr;
}

}  // namespace kalvoro
