#pragma once

// One way from options to an engine for every command that talks to devices (clock, send,
// poll, lines, serve; devsim takes the variant and --json): the options are declared here once,
// each value is checked by its rule (Values.h), and SetUpEngine builds every engine from them.
// A command adds its own options beside these and reads its own values.

#include <QCommandLineParser>
#include <optional>
#include <string>

#include "log/LogMemo.h"
#include "log/NaploComponent.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {
class RoundTripEstimator;
class TKRTComms;
class TKRTTCPServer;
}  // namespace kalvoro

namespace kalvoro::krt {

// Groups of the shared options; a command declares the groups it takes.
enum OptionGroup : unsigned {
  kLinkOptions = 1U << 0,     // --host, --port, --serial, --baud
  kDialInOptions = 1U << 1,   // --listen, --wait, --connect-timeout: one device's command
  kVariantOption = 1U << 2,   // --variant
  kEngineOptions = 1U << 3,   // --timeout1/2/3, --tries, --ack
  kLogOptions = 1U << 4,      // --log, --log-db, -v, --trace
  kJsonOption = 1U << 5,      // --json
  kDevicesFile = 1U << 6,     // --devices FILE instead of a link (clock)
  kHistoryOptions = 1U << 7,  // --history, --history-days (clock, serve)
  kTalkOptions = kLinkOptions | kVariantOption | kEngineOptions | kLogOptions | kJsonOption,
};

void AddDeviceOptions(QCommandLineParser& parser, unsigned groups);

// Where a device is reached.
struct DeviceLink {
  // kDial: a connection a device opened to krt (serve, or --listen); host and port are its end.
  enum Kind { kTcp, kSerial, kListen, kDial };
  Kind kind = kTcp;
  std::string host;    // kTcp, kListen (empty: every interface), kDial
  int port = 0;        // kTcp, kListen, kDial
  std::string device;  // kSerial
  int baud = 38400;    // kSerial

  // "tcp:HOST:PORT", "serial:DEVICE", "listen:HOST:PORT" or "dial:HOST:PORT".
  std::string Name() const;
};

// The link the options name: one of --host, --serial and, with kDialInOptions, --listen; none
// when the command takes --devices and it was given. Throws UsageError when none or several are
// given, when an option goes with another link, or for a value outside its rule (--host with a
// port included).
std::optional<DeviceLink> LinkOption(const QCommandLineParser& parser, unsigned groups);

// The engine settings the options override; the application's own settings elsewhere.
struct EngineOptions {
  TKRTMode variant = PMKRTOnly;
  std::optional<int> timeout1, timeout2, timeout3, tries;
  bool ack = false;
  int connectTimeoutMs = 5000;  // TCP: the wait for the connection before a command is queued
  int dialInWaitMs = 60000;     // --listen: the wait for the device
  // The answer waits follow each link's round trip unless a wait was given.
  bool Paced() const { return !timeout1 && !timeout2 && !timeout3; }
};
EngineOptions ReadEngineOptions(const QCommandLineParser& parser, unsigned groups);

// The packet log of every engine (and server) of a command: into a file and a database through
// one logging component, and on stderr with -v or --trace. Declared before the engines, which
// let go of it when they go.
class LogOutlets {
 public:
  // Throws UsageError when the file or the database cannot be written: logging itself never
  // says so.
  explicit LogOutlets(const QCommandLineParser& parser);
  void Attach(TKRTComms& engine);
  void Attach(TKRTTCPServer& server);

 private:
  // Packet bytes are Latin-1 characters, written as UTF-8 so that every byte takes one column.
  class StderrMemo : public LogMemo {
   public:
    void AppendLine(const std::string& line) override;
    void ScrollToEnd() override {}
  };
  TNaploComponent FNaplo;
  StderrMemo FMemo;
  bool FLogging = false;
  bool FVerbose = false;
  bool FTrace = false;
};

// Builds an engine: the application's engine settings, the link (a dial-in link through
// server), the variant and the settings the options override, the logs; and, unless a wait was
// given, answer waits that follow the link's round trip as roundTrip, declared before the
// engine, estimates it.
void SetUpEngine(TKRTComms& engine, const DeviceLink& link, const EngineOptions& options,
                 LogOutlets& logs, TKRTTCPServer* server, RoundTripEstimator& roundTrip);

// Why the link cannot be tried at all (a host name that does not resolve); empty when it can.
std::string LinkProblem(const DeviceLink& link);

}  // namespace kalvoro::krt
