#pragma once

// The link of send, poll and lines: one engine (a hub for poll and lines) set up from the
// shared options (DeviceOptions.h), switched on for one command or for watching a line.

#include <QCommandLineParser>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceOptions.h"
#include "link/KRTComms.h"
#include "link/RoundTrip.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

class ToolLink {
 public:
  // Sets the engine up from the options (groups as the command declared them). Throws
  // UsageError for options that are wrong or contradict each other.
  ToolLink(const QCommandLineParser& parser, unsigned groups);
  ToolLink(const ToolLink&) = delete;
  ToolLink& operator=(const ToolLink&) = delete;

  QtPlatform& Platform() { return FPlatform; }
  // The engine that owns the port: the device's engine, or a hub (KRTAddress 0).
  TKRTComms& Engine() { return FEngine; }
  const DeviceLink& Link() const { return FLink; }
  bool Json() const { return FJson; }
  // "tcp:HOST:PORT address A", as failures name the device.
  std::string DeviceName(int64_t address) const;
  // A client engine of the hub for the device at address, switched on; onMessage gets every
  // message the hub hands it, with the address.
  TKRTComms& AddClient(int address,
                       std::function<void(int address, const std::string& text)> onMessage);

  // For a command to one device: switches the engine on and waits until the command can be
  // queued: the device dialled in (--listen), or the TCP connection attempt ended, or at once.
  // Returns kExitOk, or the exit code to end with after saying why on stderr.
  int OpenForCommand();
  // For a line watched over time: switches the engine on and runs until durationMs pass (never,
  // when negative) or SIGINT or SIGTERM arrives, then switches it off. Returns kExitOk, or,
  // when the link never came up, 10 + the link error after saying so on stderr.
  int WatchLine(int durationMs);
  // Switches off: dialled-in connections are closed after what is queued on them; the engine's
  // own port takes what is queued with it.
  void Close();

 private:
  // The link error of a link that could not be opened, said on stderr; its exit code.
  int LinkFailed();

  DeviceLink FLink;
  EngineOptions FOptions;
  // Declared before the engine, which lets go of them when it goes.
  QtPlatform FPlatform;
  LogOutlets FLogs;
  TKRTTCPServer FServer{FPlatform};  // with --listen only
  RoundTripEstimator FRoundTrip;  // before the engine, which asks it
  TKRTComms FEngine{FPlatform};
  std::vector<std::unique_ptr<TKRTComms>> FClients;  // detach from the hub when they go
  bool FJson = false;
  bool FWasConnected = false;
};

}  // namespace kalvoro::krt
