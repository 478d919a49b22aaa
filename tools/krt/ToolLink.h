#pragma once

// The link of a krt command that drives the link engine: the options every such command shares
// (connection, frame variant, engine settings, logs, output form) and the engine they set up.

#include <QCommandLineParser>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/KRTComms.h"
#include "log/LogMemo.h"
#include "log/NaploComponent.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

// What a command offers beyond the shared options: --listen and --wait (waiting for a device
// that dials in) and --connect-timeout make sense only for a command sent to one device.
enum class LinkKind { OneDevice, Line };

// The link error of a link that is not available.
inline constexpr uint16_t kNoConnectionError = 3;

void AddLinkOptions(QCommandLineParser& parser, LinkKind kind);

// The engine's packet log lines on stderr (with -v or --trace), and a notice of each line to
// whoever waits for the engine: a line is the one sign of some engine events (a failed
// connection attempt).
class ToolMemo : public LogMemo {
 public:
  void AppendLine(const std::string& line) override;
  void ScrollToEnd() override {}
  bool verbose = false;
  std::function<void()> onLine;
};

class ToolLink {
 public:
  // Configures the engine from the options, with the application's engine settings where the
  // options say nothing. Throws UsageError for options that are wrong or contradict each other.
  ToolLink(const QCommandLineParser& parser, const char* command, LinkKind kind);
  ~ToolLink();
  ToolLink(const ToolLink&) = delete;
  ToolLink& operator=(const ToolLink&) = delete;

  QtPlatform& Platform() { return FPlatform; }
  // The engine that owns the port: the device's engine, or a hub (KRTAddress 0).
  TKRTComms& Engine() { return FEngine; }
  bool Json() const { return FJson; }
  // A client engine of the hub for the device at address, switched on; onMessage gets every
  // message the hub hands it, with the address.
  TKRTComms& AddClient(int address,
                       std::function<void(int address, const std::string& text)> onMessage);

  // For a command to one device: switches the engine on and waits until the command can be
  // queued: the device dialled in (--listen), or the TCP connection attempt ended, or at once.
  // Returns kExitOk, or the exit code to end with after saying why on stderr.
  int OpenForCommand();
  // For a line watched over time: switches the engine on and runs until durationMs pass (never,
  // when negative) or SIGINT or SIGTERM arrives, then switches it off. Returns kExitOk, or, when
  // the port could not be opened at once, the exit code of the link error after saying so on
  // stderr.
  int WatchLine(int durationMs);
  // Whether the link was up at some point since it was opened.
  bool WasConnected() const { return FWasConnected; }
  // Switches off: dialled-in connections are closed after what is queued on them; the engine's
  // own port takes what is queued with it.
  void Close();

  // Runs the event loop until done() holds or timeoutMs pass (never, when negative). done() is
  // looked at after each engine event and after Notify(), never by checking the clock.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = -1);
  // Something that done() depends on changed.
  void Notify();

 private:
  void Configure(const QCommandLineParser& parser, LinkKind kind);
  void AttachLogs(const QCommandLineParser& parser);

  const char* FCommand;
  // Declared before the engine, which lets go of them when it goes.
  QtPlatform FPlatform;
  TNaploComponent FNaplo;
  ToolMemo FMemo;
  TKRTTCPServer FServer{FPlatform};  // with --listen only
  TKRTComms FEngine{FPlatform};
  std::vector<std::unique_ptr<TKRTComms>> FClients;  // detach from the hub when they go
  bool FJson = false;
  int FConnectTimeoutMs = 0;
  int FDialInWaitMs = 0;
  std::string FListenText;
  bool FWasConnected = false;
  std::function<void()> FWake;
};

}  // namespace kalvoro::krt
