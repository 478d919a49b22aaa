#pragma once

// Tells systemd how the service stands (sd_notify): READY=1 once it serves, its STATUS= line
// whenever that changes (looked at once a second, so at most one a second), WATCHDOG=1 every half
// of the unit's WatchdogSec, and STOPPING=1 on its way out. Run outside systemd (no
// NOTIFY_SOCKET) it does nothing at all and runs no timer.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace kalvoro::krt {

// Where the notices go: one datagram per call of send.
struct NotifyChannel {
  std::function<void(const std::string& state)> send;
  int watchdogMs = 0;  // the unit's watchdog interval; 0 without one
};

// The service manager's socket as the environment names it; nullopt when there is none.
std::optional<NotifyChannel> SystemdChannel();

class ServiceNotify {
 public:
  static constexpr int kStatusPeriodMs = 1000;

  ServiceNotify(Platform& platform, std::optional<NotifyChannel> channel,
                std::function<std::string()> status);
  ~ServiceNotify();
  ServiceNotify(const ServiceNotify&) = delete;
  ServiceNotify& operator=(const ServiceNotify&) = delete;

  // READY=1 with the status; the status and watchdog timers start.
  void Ready();
  // STOPPING=1; the timers stop.
  void Stopping();

 private:
  void SendStatusIfChanged();

  Platform& FPlatform;
  std::optional<NotifyChannel> FChannel;
  std::function<std::string()> FStatus;
  std::string FSentStatus;
  std::unique_ptr<Timer> FStatusTimer;
  std::unique_ptr<Timer> FWatchdogTimer;
};

}  // namespace kalvoro::krt
