#include "ClockFleet.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "Command.h"
#include "Wait.h"
#include "link/KRTComms.h"
#include "link/LinkErrors.h"
#include "link/RoundTrip.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::krt {

namespace {

constexpr int kDrainTimeoutMs = 1000;
constexpr int kMsPerSecond = 1000;

// One link: its engine, and its devices one after the other.
class LinkRunner {
 public:
  LinkRunner(QtPlatform& platform, const FleetSettings& settings, TKRTTCPServer& server,
             std::vector<size_t> indices, std::vector<DeviceResult>& results,
             std::function<void()> onDone)
      : FPlatform(platform),
        FSettings(settings),
        FServer(server),
        FIndices(std::move(indices)),
        FResults(results),
        FOnDone(std::move(onDone)),
        FEngine(platform) {
    const DeviceEntry& first = FResults[FIndices.front()].entry;
    SetUpEngine(FEngine, first.link, FSettings.options, *FSettings.logs, &server, FRoundTrip);
    FEngine.SetKRTAddress(first.address);
  }

  void Start() {
    const DeviceResult& first = FResults[FIndices.front()];
    if (const std::string problem = LinkProblem(first.entry.link); !problem.empty()) {
      return FailAll("host_not_found", problem);
    }
    FEngine.SetActive(true);
    if (first.entry.link.kind == DeviceLink::kListen) {
      if (!FServer.Active()) {
        return FailAll("cannot_listen", "cannot listen: " + FServer.ListenError());
      }
      // The command is queued only once the device is there, so that the engine's short
      // no-connection wait cannot fail it while the device has yet to dial in.
      const int waitMs = FSettings.options.dialInWaitMs;
      return FWaiter.Until([this] { return FEngine.Connected(); }, waitMs,
                           [this, waitMs] {
                             if (FEngine.Connected()) return Next();
                             FailAll("no_dial_in",
                                     "no device with this address dialled in within " +
                                         std::to_string(waitMs / kMsPerSecond) + " s");
                           });
    }
    if (first.entry.link.kind == DeviceLink::kTcp) {
      // A TCP connection comes up some time after the switch-on: wait for it, or for its
      // failure, so that the engine's short no-connection wait does not fail a slow link.
      return FWaiter.Until([this] { return !FEngine.Connecting(); },
                           FSettings.options.connectTimeoutMs, [this] { Next(); });
    }
    Next();
  }

 private:
  void Next() {
    if (FNext == FIndices.size()) return End();
    DeviceResult& result = FResults[FIndices[FNext++]];
    FEngine.SetKRTMode(result.entry.mode);
    ClockRequest request = FSettings.request;
    request.address = result.entry.address;
    FJobs.push_back(std::make_unique<ClockJob>(
        FEngine, FPlatform, request, [this, &result, request](const ClockOutcome& outcome) {
          result.outcome = outcome;
          result.exitCode = ExitCodeOf(request, outcome);
          if (FSettings.onResult) FSettings.onResult(result);
          Next();
        }));
    FJobs.back()->Start();
  }

  void FailAll(const std::string& name, const std::string& problem) {
    for (; FNext < FIndices.size(); ++FNext) {
      DeviceResult& result = FResults[FIndices[FNext]];
      result.problem = problem;
      result.problemName = name;
      result.outcome.error = leNoConnection;
      const bool listen = result.entry.link.kind == DeviceLink::kListen;
      result.exitCode = listen && FServer.Active() ? kExitNoDevice : LinkErrorExit(leNoConnection);
      if (FSettings.onResult) FSettings.onResult(result);
    }
    End();
  }

  // A command sent without waiting (a broadcast) ends once its bytes are queued: let them leave
  // before the port closes.
  void End() {
    FWaiter.Until([this] { return FEngine.PortObject().BytesToWrite() == 0; }, kDrainTimeoutMs,
                  FOnDone);
  }

  QtPlatform& FPlatform;
  const FleetSettings& FSettings;
  TKRTTCPServer& FServer;
  const std::vector<size_t> FIndices;
  std::vector<DeviceResult>& FResults;
  std::function<void()> FOnDone;
  RoundTripEstimator FRoundTrip;  // before the engine, which asks it
  TKRTComms FEngine;
  Waiter FWaiter;
  std::vector<std::unique_ptr<ClockJob>> FJobs;
  size_t FNext = 0;
};

}  // namespace

int ExitCodeOf(const ClockRequest& request, const ClockOutcome& outcome) {
  if (outcome.error != 0) return LinkErrorExit(outcome.error);
  if (outcome.answered && outcome.deviceTime == 0) return kExitNoClockValue;
  if (request.task == ClockTask::kSync && outcome.action == ClockAction::kSet) {
    return kExitCorrected;
  }
  return kExitOk;
}

int WorseExitCode(int a, int b) {
  const auto rank = [](int code) { return code == kExitOk ? 0 : code == kExitCorrected ? 1 : 2; };
  if (rank(a) != rank(b)) return rank(a) > rank(b) ? a : b;
  return std::max(a, b);
}

std::vector<DeviceResult> RunFleet(QtPlatform& platform, const std::vector<DeviceEntry>& devices,
                                   const FleetSettings& settings) {
  std::vector<DeviceResult> results;
  std::map<std::string, std::vector<size_t>> byKey;
  for (const DeviceEntry& entry : devices) {
    // Every device that dials in comes over a connection of its own.
    std::string key = entry.link.Name();
    if (entry.link.kind == DeviceLink::kListen) key += " " + std::to_string(entry.address);
    byKey[key].push_back(results.size());
    results.push_back({entry, {}, {}, {}, 0, {}});
  }
  // Links of devices that dial in first: each needs its engine registered before its device
  // identifies itself, so they all run at once; the others take turns, at most
  // settings.parallel at a time.
  std::vector<std::vector<size_t>> links;
  links.reserve(byKey.size());
  for (const bool listen : {true, false}) {
    for (auto& [key, indices] : byKey) {
      if (!indices.empty() &&
          (results[indices.front()].entry.link.kind == DeviceLink::kListen) == listen) {
        links.push_back(std::move(indices));
      }
    }
  }
  byKey.clear();
  const auto mayStart = [&](size_t link, size_t running) {
    return running < static_cast<size_t>(std::max(settings.parallel, 1)) ||
           results[links[link].front()].entry.link.kind == DeviceLink::kListen;
  };

  // Declared before the engines, which let go of it when they go.
  TKRTTCPServer server(platform);
  std::map<size_t, std::unique_ptr<LinkRunner>> running;
  size_t next = 0;
  std::function<void(size_t)> linkDone;
  QObject context;
  const auto create = [&] {
    const size_t link = next++;
    running.emplace(link, std::make_unique<LinkRunner>(platform, settings, server, links[link],
                                                       results, [&, link] { linkDone(link); }));
    return running.at(link).get();
  };
  // A runner ends inside its own call-out: it is freed, and the next one started, afterwards.
  linkDone = [&](size_t link) {
    QTimer::singleShot(0, &context, [&, link] {
      running.erase(link);
      while (next < links.size() && mayStart(next, running.size())) create()->Start();
    });
  };
  // The first runners are all made (their engines configured, which may throw) before any
  // of them starts.
  while (next < links.size() && mayStart(next, running.size())) create();
  for (const DeviceEntry& entry : devices) {
    if (entry.link.kind != DeviceLink::kListen) continue;
    server.SetListenAddress(entry.link.host);
    server.SetPort(entry.link.port);
    server.SetKRTMode(entry.mode);  // the identification request speaks the devices' variant
    settings.logs->Attach(server);
    server.SetActive(true);
    break;
  }
  std::vector<LinkRunner*> first;
  for (auto& [link, runner] : running) first.push_back(runner.get());
  for (LinkRunner* runner : first) runner->Start();
  RunUntil([&] { return running.empty(); });

  CloseConnections(server);
  return results;
}

void CloseConnections(TKRTTCPServer& server) {
  if (!server.Active()) return;
  server.SetActive(false);
  RunUntil([&] { return server.ClientCount() == 0; }, kDrainTimeoutMs);
}

}  // namespace kalvoro::krt
