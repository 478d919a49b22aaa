#include "ToolLink.h"

#include <QTimer>

#include "Command.h"
#include "Signals.h"
#include "Voice.h"
#include "Wait.h"
#include "link/LinkErrors.h"

namespace kalvoro::krt {

namespace {

constexpr int kMsPerSecond = 1000;
constexpr int kCloseTimeoutMs = 1000;

}  // namespace

ToolLink::ToolLink(const QCommandLineParser& parser, unsigned groups)
    : FLink(*LinkOption(parser, groups)),
      FOptions(ReadEngineOptions(parser, groups)),
      FLogs(parser),
      FJson(parser.isSet(QStringLiteral("json"))) {
  SetUpEngine(FEngine, FLink, FOptions, FLogs, &FServer, FRoundTrip);
  if (FLink.kind == DeviceLink::kListen) {
    FServer.SetListenAddress(FLink.host);
    FServer.SetPort(FLink.port);
    FServer.SetKRTMode(FOptions.variant);  // the identification request speaks the same variant
    FLogs.Attach(FServer);
  }
  FEngine.OnConnect = [this](const void*) { FWasConnected = true; };
}

std::string ToolLink::DeviceName(int64_t address) const {
  return krt::DeviceName(FLink.Name(), address);
}

TKRTComms& ToolLink::AddClient(
    int address, std::function<void(int address, const std::string& text)> onMessage) {
  auto client = std::make_unique<TKRTComms>(FPlatform);
  client->SetKRTAddress(address);
  client->SetParentComms(&FEngine);
  client->OnReadEx = [onMessage = std::move(onMessage)](TKRTComms* sender, const std::string& text,
                                                        uint16_t) {
    onMessage(sender->KRTAddress(), text);
  };
  client->SetActive(true);
  FClients.push_back(std::move(client));
  return *FClients.back();
}

int ToolLink::LinkFailed() {
  const uint16_t code = FEngine.ConnFailReason() == cfrPortInUse      ? lePortInUse
                        : FEngine.ConnFailReason() == cfrPortNotFound ? lePortNotFound
                                                                      : leNoConnection;
  Say(FLink.Name(), "link error " + std::to_string(code) + ": " + ErrorText(code));
  return LinkErrorExit(code);
}

int ToolLink::OpenForCommand() {
  if (const std::string problem = LinkProblem(FLink); !problem.empty()) {
    Say(FLink.Name(), problem);
    return LinkErrorExit(leNoConnection);
  }
  FEngine.SetActive(true);
  if (FEngine.WsServerMode()) {
    FServer.SetActive(true);
    if (!FServer.Active()) {
      Say(FLink.Name(), "cannot listen: " + FServer.ListenError());
      return LinkErrorExit(leNoConnection);
    }
    // The command is queued only once the device is there, so that the engine's short
    // no-connection wait cannot fail it while the device has yet to dial in.
    if (!RunUntil([this] { return FEngine.Connected(); }, FOptions.dialInWaitMs)) {
      Say(DeviceName(FEngine.KRTAddress()),
          "no device with this address dialled in within " +
              std::to_string(FOptions.dialInWaitMs / kMsPerSecond) + " s");
      return kExitNoDevice;
    }
  } else if (FLink.kind == DeviceLink::kTcp) {
    // A TCP connection comes up some time after the switch-on: wait for it, or for its failure
    // (the engine logs it), so that the engine's short no-connection wait does not fail a link
    // that is merely slow.
    RunUntil([this] { return !FEngine.Connecting(); }, FOptions.connectTimeoutMs);
  }
  return kExitOk;
}

int ToolLink::WatchLine(int durationMs) {
  if (const std::string problem = LinkProblem(FLink); !problem.empty()) {
    Say(FLink.Name(), problem);
    return LinkErrorExit(leNoConnection);
  }
  bool stopped = false;
  const auto signals = OnStopSignals([&] { stopped = true; });
  // Started before the engine's own timers: a poll timer with a period that divides the
  // duration comes due at the same moment, and this one then comes first, so no poll of a
  // further period goes out.
  QTimer end;
  end.setSingleShot(true);
  end.setTimerType(Qt::PreciseTimer);
  QObject::connect(&end, &QTimer::timeout, &end, [&] { stopped = true; });
  if (durationMs >= 0) end.start(durationMs);
  FEngine.SetActive(true);
  // A port that cannot be opened at once: say so now rather than watch a dead line.
  if (!FEngine.Connected() && !FEngine.Connecting()) return LinkFailed();
  RunUntil([&] { return stopped; });
  Close();
  return FWasConnected ? kExitOk : LinkFailed();
}

void ToolLink::Close() {
  if (FEngine.WsServerMode() && FServer.Active()) {
    FServer.SetActive(false);
    RunUntil([this] { return !FEngine.Connected(); }, kCloseTimeoutMs);
  }
  FEngine.SetActive(false);
}

}  // namespace kalvoro::krt
