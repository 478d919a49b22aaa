// The device server with many devices: how long binding a thousand of them
// takes (over loopback TCP, and the server's own work in virtual time), and
// how much memory the server spends per connection.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFleet.h"
#include "QtTestSupport.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro {
namespace {

using server_test::DeviceFleet;
using server_test::DialInSite;
using server_test::IdentAnswer;

constexpr int kDevices = 1000;

// Heap bytes this process has in use.
double HeapBytes() {
  return static_cast<double>(mallinfo2().uordblks);
}

// Resident memory of this process, in bytes.
long ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// From the first connect to the last engine up, over loopback sockets.
void BM_BindDevices_Loopback(benchmark::State& state) {
  server_test::RaiseOpenFileLimit();
  for (auto _ : state) {
    state.PauseTiming();
    QtPlatform qt;
    auto site = std::make_unique<DialInSite>(qt, kDevices);
    DeviceFleet fleet(site->server.ListeningPort(), kDevices, 0, 0);
    state.ResumeTiming();
    std::thread devices([&] { fleet.Run(); });
    const bool bound = RunUntil([&] { return fleet.Done() && site->AllBound(); }, 60'000);
    state.PauseTiming();
    devices.join();
    if (!bound || !fleet.Failure().empty()) state.SkipWithError("not every device was bound");
    site.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["devices"] = kDevices;
}
BENCHMARK(BM_BindDevices_Loopback)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The server's and the engines' own work for binding, without sockets.
void BM_BindDevices_Simulated(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SimPlatform sim;
    auto site = std::make_unique<DialInSite>(sim, kDevices);
    const int port = site->server.ListeningPort();
    state.ResumeTiming();
    for (int address = 1; address <= kDevices; ++address) {
      sim.Dial("127.0.0.1", port)->Send(IdentAnswer(static_cast<uint32_t>(address)));
    }
    sim.Advance(0);
    state.PauseTiming();
    if (!site->AllBound()) state.SkipWithError("not every device was bound");
    site.reset();
    state.ResumeTiming();
  }
  state.counters["devices"] = kDevices;
}
BENCHMARK(BM_BindDevices_Simulated)->Iterations(5)->Unit(benchmark::kMillisecond);

// Resident memory the server gains per connection, bound devices and capped
// garbage connections alike; the devices run in a child process so that only
// the server's side is counted.
void BM_ServerMemoryPerConnection(benchmark::State& state) {
  server_test::RaiseOpenFileLimit();
  const int garbage = static_cast<int>(state.range(0));
  const int devices = garbage > 0 ? 0 : kDevices;
  for (auto _ : state) {
    QtPlatform qt;
    DialInSite site(qt, kDevices);
    QCoreApplication::processEvents();
    const long before = ResidentBytes();
    const double heapBefore = HeapBytes();
    int release[2];
    if (pipe(release) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      DeviceFleet fleet(site.server.ListeningPort(), devices, garbage, 10'000);
      fleet.Run();
      char byte;
      const ssize_t ignored = read(release[0], &byte, 1);  // until the parent has measured
      (void)ignored;
      _exit(fleet.Failure().empty() ? 0 : 1);
    }
    close(release[0]);
    const auto expected = static_cast<size_t>(devices + garbage);
    const bool settled = RunUntil(
        [&] {
          if (site.server.ClientCount() != expected || (devices > 0 && !site.AllBound())) {
            return false;
          }
          return true;
        },
        60'000);
    RunUntil([] { return false; }, 500);  // the rest of the garbage arrives
    const long after = ResidentBytes();
    const double heapAfter = HeapBytes();
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!settled || status != 0) state.SkipWithError("the devices did not all get through");
    state.counters["heap_per_connection"] =
        (heapAfter - heapBefore) / static_cast<double>(expected);
    state.counters["rss_per_connection"] =
        static_cast<double>(after - before) / static_cast<double>(expected);
    state.counters["connections"] = static_cast<double>(expected);
  }
}
BENCHMARK(BM_ServerMemoryPerConnection)
    ->ArgName("garbage")
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same without sockets: the heap the server's own records and the simulated connections
// take per bound device, and per connection holding 4096 bytes of garbage.
void BM_ServerMemoryPerConnection_Simulated(benchmark::State& state) {
  const bool garbage = state.range(0) != 0;
  for (auto _ : state) {
    SimPlatform sim;
    DialInSite site(sim, kDevices);
    const int port = site.server.ListeningPort();
    const std::string junk(10'000, 'g');
    const double before = HeapBytes();
    for (int address = 1; address <= kDevices; ++address) {
      sim.Dial("127.0.0.1", port)
          ->Send(garbage ? junk : IdentAnswer(static_cast<uint32_t>(address)));
    }
    sim.Advance(0);
    state.counters["heap_per_connection"] = (HeapBytes() - before) / kDevices;
    if (!garbage && !site.AllBound()) state.SkipWithError("not every device was bound");
  }
}
BENCHMARK(BM_ServerMemoryPerConnection_Simulated)
    ->ArgName("garbage")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvoro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);  // sockets and timers run on its event loop
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
