// The device server with many devices: how long binding a thousand of them
// takes (over loopback TCP, and the server's own work in virtual time), and
// how much memory the server spends per connection.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFleet.h"
#include "QtTestSupport.h"
#include "ResidentMemory.h"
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

// The process's peak resident memory since ResetPeakResident(), in bytes.
long PeakResidentBytes() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb * 1024;
}

void ResetPeakResident() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double MonotonicMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Connections that never identify themselves send garbage as fast as the server takes it,
// for floodMs; run in a child process.
void Flood(int port, int connections, int floodMs) {
  std::vector<pollfd> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = server_test::ConnectLoopback(port);
    if (fd < 0) _exit(1);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fds.push_back({fd, POLLOUT, 0});
  }
  const std::string junk(65536, 'g');
  const double end = MonotonicMs() + floodMs;
  while (MonotonicMs() < end) {
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (pollfd& p : fds) {
      if ((p.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t n = send(p.fd, junk.data(), junk.size(), MSG_NOSIGNAL);
      }
    }
  }
  _exit(0);
}

// A device that dials in after delayMs, answers the identification request as device 1 and
// waits for the first command; writes the milliseconds from its connect to that command into
// report. Run in a child process.
void LateDevice(int port, int delayMs, int report) {
  usleep(static_cast<useconds_t>(delayMs) * 1000);
  const double start = MonotonicMs();
  const int fd = server_test::ConnectLoopback(port);
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  std::string received;
  double waited = -1;
  while (fd >= 0 && waited < 0) {
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
    for (std::string f; !(f = codec.ExtractFrame(received)).empty();) {
      const std::string data = codec.DecodeFrame(f);
      if (data == "CSYSI") {
        const std::string answer = IdentAnswer(1);
        [[maybe_unused]] const ssize_t m = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      } else if (data == "CRTGC") {
        waited = MonotonicMs() - start;
      }
    }
  }
  [[maybe_unused]] const ssize_t w = write(report, &waited, sizeof waited);
  _exit(0);
}

// 200 unidentified connections flood the server with garbage; a device that dials in during
// the flood must still be served. Reports the server's peak resident memory and how long the
// device waited from its connect to the first command its engine sent once it was bound.
void BM_FloodedServerServesADevice(benchmark::State& state) {
  constexpr int kFlooders = 200;
  constexpr int kFloodMs = 10'000;
  constexpr int kDeviceAtMs = 3'000;
  server_test::RaiseOpenFileLimit();
  for (auto _ : state) {
    QtPlatform qt;
    DialInSite site(qt, 1);
    TKRTComms& engine = *site.engines[0];
    engine.OnConnect = [&engine](const void*) {
      engine.SendCommand("CRTGC", 0, "ARTGC", nullptr, nullptr, 2, 0, false);
    };
    const int port = site.server.ListeningPort();
    int report[2];
    if (pipe(report) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    QCoreApplication::processEvents();
    ResetPeakResident();
    const long before = ResidentBytes();
    const pid_t flood = fork();
    if (flood == 0) Flood(port, kFlooders, kFloodMs);
    const pid_t device = fork();
    if (device == 0) LateDevice(port, kDeviceAtMs, report[1]);
    close(report[1]);
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    double waited = -1;
    bool reported = false;
    long peakSampled = 0;
    // The whole flood, and then as long again for the device.
    const double floodEnd = MonotonicMs() + kFloodMs;
    const double end = floodEnd + kFloodMs;
    while (MonotonicMs() < floodEnd || (!reported && MonotonicMs() < end)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      peakSampled = std::max(peakSampled, ResidentBytes());
      if (!reported && read(report[0], &waited, sizeof waited) == sizeof waited) reported = true;
    }
    int status = 0;
    kill(device, SIGKILL);
    waitpid(flood, &status, 0);
    waitpid(device, &status, 0);
    close(report[0]);
    if (!reported || waited < 0) state.SkipWithError("the device was never served");
    state.counters["device_wait_ms"] = waited;
    state.counters["peak_rss_mb"] = static_cast<double>(PeakResidentBytes()) / 1e6;
    state.counters["rss_growth_mb"] = static_cast<double>(peakSampled - before) / 1e6;
  }
}
BENCHMARK(BM_FloodedServerServesADevice)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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
