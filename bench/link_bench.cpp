// One read-clock transaction through the link engine over real loopback TCP, against a
// simulated device behind an in-process TCP server; beside it, a bare socket ping-pong of the
// very same bytes (the engine's request frame out, the device's answer frame back). The ratio
// of the two is printed at the end of the run: what the engine adds to the wire's round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <iomanip>
#include <map>
#include <string>

#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "protocol/DeviceTime.h"
#include "protocol/KRTProtocol.h"
#include "sim/qt/SimTcpServer.h"

namespace kalvoro {
namespace {

constexpr char kEngineBench[] = "BM_ReadClock_Engine";
constexpr char kBareBench[] = "BM_ReadClock_BareSocket";

// Runs the event loop, sleeping while nothing happens, until done holds.
void RunUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::string Frame(uint32_t to, uint32_t from, const std::string& data) {
  TKRTProtocol codec(1);
  codec.SetCimzett(to);
  codec.SetFelado(from);
  codec.SetCsomagSorszam(1);
  return codec.EncodeFrame(data);
}

void BM_ReadClock_Engine(benchmark::State& state) {
  QtPlatform platform;
  SimDeviceBus bus(QtSimContext(platform));
  bus.Add({});
  SimTcpServer server(bus);
  std::string error;
  if (!server.Listen("127.0.0.1", 0, error)) return state.SkipWithError(error.c_str());

  TKRTComms engine(platform);
  ApplyClockEngineSettings(engine);
  engine.SetHost("127.0.0.1");
  engine.SetPort(server.ListenPort());
  bool connected = false;
  engine.OnConnect = [&connected](const void*) { connected = true; };
  engine.SetActive(true);
  RunUntil(connected);

  for (auto _ : state) {
    bool done = false;
    uint16_t result = 0;
    auto finish = [&](const std::string&, uint16_t code, int32_t) {
      result = code;
      done = true;
    };
    engine.SendCommand("CRTGC", 0, "ARTGC", finish, finish, 2, 0, false);
    RunUntil(done);
    if (result != 0) return state.SkipWithError("the read-clock command failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadClock_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReadClock_BareSocket(benchmark::State& state) {
  const std::string request = Frame(2, 250, "CRTGC");
  const std::string answer = Frame(250, 2, "ARTGC" + EncodeDeviceTime(NowLocal()));

  // The device side: one answer per whole request, written as the simulated device writes it.
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost)) return state.SkipWithError("cannot listen");
  size_t requestBytes = 0;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    QTcpSocket* device = server.nextPendingConnection();
    device->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(device, &QTcpSocket::readyRead, device, [&, device] {
      requestBytes += static_cast<size_t>(device->readAll().size());
      for (; requestBytes >= request.size(); requestBytes -= request.size()) {
        device->write(answer.data(), static_cast<qint64>(answer.size()));
      }
    });
  });

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  if (!client.waitForConnected(5000)) return state.SkipWithError("cannot connect");
  size_t answerBytes = 0;
  bool done = false;
  QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] {
    answerBytes += static_cast<size_t>(client.readAll().size());
    done = answerBytes >= answer.size();
  });

  for (auto _ : state) {
    answerBytes = 0;
    done = false;
    client.write(request.data(), static_cast<qint64>(request.size()));
    RunUntil(done);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadClock_BareSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console report, plus the ratio of the two transactions' real times once both ran.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto engine = times_.find(kEngineBench);
    const auto bare = times_.find(kBareBench);
    if (engine == times_.end() || bare == times_.end() || bare->second <= 0) return;
    GetOutputStream() << std::fixed << std::setprecision(1)
                      << "read clock, engine / bare socket: " << engine->second << " us / "
                      << bare->second << " us = " << engine->second / bare->second << "\n";
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace kalvoro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);  // sockets and timers run on its event loop
  kalvoro::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
