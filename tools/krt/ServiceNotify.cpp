/*
 * Reports the service's state through a channel that is absent outside systemd, in which case
 * Ready and Stopping return at once. Ready sends the first status and starts the timers, which do
 * the sending until Stopping drops them.
 */
#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kalvoro::krt {

std::optional<NotifyChannel> SystemdChannel() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return std::nullopt;
  NotifyChannel channel;
  channel.send = [](const std::string& state) { sd_notify(0, state.c_str()); };
  uint64_t usec = 0;
  // The interval comes in microseconds, so dividing by 2000 both halves it and turns it into
  // milliseconds: 30 s gives 15000.
  if (sd_watchdog_enabled(0, &usec) > 0) {
    // Pinged every half of the interval; a millisecond at least.
    channel.watchdogMs = static_cast<int>(std::clamp<uint64_t>(usec / 2000, 1, INT32_MAX));
  }
  return channel;
}

ServiceNotify::ServiceNotify(Platform& platform, std::optional<NotifyChannel> channel,
                             std::function<std::string()> status)
    : FPlatform(platform), FChannel(std::move(channel)), FStatus(std::move(status)) {}

ServiceNotify::~ServiceNotify() = default;

void ServiceNotify::Ready() {
  if (!FChannel) return;
  // Remembered, so that the first tick does not send the same status again.
  FSentStatus = FStatus();
  FChannel->send("READY=1\nSTATUS=" + FSentStatus);
  FStatusTimer = FPlatform.CreateTimer();
  FStatusTimer->OnTimer = [this] { SendStatusIfChanged(); };
  FStatusTimer->SetInterval(kStatusPeriodMs);
  FStatusTimer->SetEnabled(true);
  if (FChannel->watchdogMs > 0) {
    FWatchdogTimer = FPlatform.CreateTimer();
    FWatchdogTimer->OnTimer = [this] { FChannel->send("WATCHDOG=1"); };
    // Already the halved period, so it is used as it stands.
    FWatchdogTimer->SetInterval(FChannel->watchdogMs);
    FWatchdogTimer->SetEnabled(true);
  }
}

void ServiceNotify::Stopping() {
  if (!FChannel) return;
  // The timers go first, so that no status or ping follows STOPPING=1.
  FStatusTimer.reset();
  FWatchdogTimer.reset();
  FChannel->send("STOPPING=1");
}

void ServiceNotify::SendStatusIfChanged() {
  std::string status = FStatus();
  if (status == FSentStatus) return;
  FSentStatus = std::move(status);
  FChannel->send("STATUS=" + FSentStatus);
}

}  // namespace kalvoro::krt
