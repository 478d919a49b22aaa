// Many devices dial one server from other processes (`krt devsim --dial --count`, their
// connections spread over the source addresses 127.0.0.2-127.0.0.50 so that loopback's ports do
// not run out), as in the field: how long until every engine is bound, how long one more device
// that dials in while half of them are bound waits for its engine, the resident memory per bound
// idle connection with its engine, the kernel's socket memory beside it, and the server's
// processor time while all of them are bound and idle.
//
//   server_scale KRT DEVICES [PROCESSES]
//
// Prints one line: devices, bind seconds, KiB per connection with its engine, KiB per engine
// alone, the late dialler's wait, the kernel's TCP memory per connection (both ends: the devices
// are on this machine too), peak resident memory, per cent of one core used over 10 s of idling.
// Run each size in a fresh process (bench/server_scale.sh does), so that memory freed by an
// earlier size does not count.
#include <signal.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ResidentMemory.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace {

using namespace kalvoro;

constexpr int kFirstAddress = 1000;
constexpr int kDevicesPerProcess = 2500;
constexpr int kIdleMs = 10'000;
constexpr char kSources[] = "127.0.0.2-127.0.0.50";

// Bytes the kernel holds for TCP sockets, system-wide: their buffers ("mem" pages of
// /proc/net/sockstat) and, where /proc/slabinfo can be read, the socket objects themselves
// (TCP sockets, their inodes, their places in epoll sets, bound ports).
long KernelSocketBytes() {
  long bytes = 0;
  std::ifstream sockstat("/proc/net/sockstat");
  std::string word;
  while (sockstat >> word) {
    if (word != "TCP:") continue;
    while (sockstat >> word && word != "mem") {
    }
    long pages = 0;
    sockstat >> pages;
    bytes += pages * sysconf(_SC_PAGESIZE);
    break;
  }
  std::ifstream slabs("/proc/slabinfo");
  std::string line;
  while (std::getline(slabs, line)) {
    std::istringstream fields(line);
    std::string name;
    long active = 0;
    long total = 0;
    long size = 0;
    fields >> name >> active >> total >> size;
    for (const char* cache : {"TCP", "sock_inode_cache", "eventpoll_epi", "tcp_bind_bucket"}) {
      if (name == cache) bytes += active * size;
    }
  }
  return bytes;
}

// Peak resident memory of this process in KiB (VmHWM).
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t Devsim(const char* krt, int port, int count, int first) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string dial = "127.0.0.1:" + std::to_string(port);
    const std::string n = std::to_string(count);
    const std::string a = std::to_string(first);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
    execl(krt, krt, "devsim", "--dial", dial.c_str(), "--count", n.c_str(), "--first-address",
          a.c_str(), "--variant", "krtw", "--source", kSources, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: server_scale KRT DEVICES [PROCESSES]\n");
    return 2;
  }
  const char* krt = argv[1];
  const int devices = std::atoi(argv[2]);
  const int processes =
      argc > 3 ? std::atoi(argv[3]) : (devices + kDevicesPerProcess - 1) / kDevicesPerProcess;
  QCoreApplication app(argc, argv);
  QtPlatform qt;
  TKRTTCPServer server(qt);
  server.SetListenAddress("127.0.0.1");
  server.SetPort(0);
  server.SetActive(true);
  if (!server.Active()) {
    std::fprintf(stderr, "cannot listen: %s\n", server.ListenError().c_str());
    return 1;
  }
  QCoreApplication::processEvents();
  const long before = ResidentBytes();
  const size_t heapBefore = mallinfo2().uordblks;
  int bound = 0;
  QElapsedTimer clock;
  double bindSeconds = -1;  // when the last of them was bound
  std::vector<std::unique_ptr<TKRTComms>> engines;
  // The last engine is the late dialler's, which this process dials itself.
  for (int i = 0; i <= devices; ++i) {
    auto& e = *engines.emplace_back(std::make_unique<TKRTComms>(qt));
    e.SetWsServerMode(true);
    e.SetKRTTCPServer(&server);
    e.SetKRTAddress(kFirstAddress + i);
    e.SetKRTMode(PMKRTWOnly);
    e.OnConnect = [&](const void*) {
      if (++bound == devices) bindSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    };
    e.SetActive(true);
  }
  QCoreApplication::processEvents();
  const long withEngines = ResidentBytes();
  const long kernelBefore = KernelSocketBytes();

  // One more device dials in while half of the others are bound: it identifies itself at once.
  QTcpSocket late;
  QElapsedTimer lateClock;
  double lateMs = -1;
  const uint32_t lateAddress = kFirstAddress + static_cast<uint32_t>(devices);
  engines.back()->OnConnect = [&](const void*) { lateMs = lateClock.nsecsElapsed() / 1e6; };
  QObject::connect(&late, &QTcpSocket::connected, &late, [&] {
    TKRTProtocol codec(1);
    codec.SetKRTMode(PMKRTWOnly);
    codec.SetFelado(lateAddress);
    codec.SetCimzett(TKRTComms::kPcAddress);
    codec.SetCsomagSorszam(1);
    const std::string frame = codec.EncodeFrame("late");
    late.write(frame.data(), static_cast<qint64>(frame.size()));
  });

  clock.start();
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const int from = devices * p / processes;
    const int to = devices * (p + 1) / processes;
    children.push_back(Devsim(krt, server.ListeningPort(), to - from, kFirstAddress + from));
  }
  const bool all = RunUntil(
      [&] {
        if (bound >= devices / 2 && !lateClock.isValid()) {
          lateClock.start();
          late.connectToHost(QHostAddress(QHostAddress::LocalHost), server.ListeningPort());
        }
        return bound == devices && lateMs >= 0;
      },
      300'000);

  RunFor(1000);  // let the identification traffic end
  const long after = ResidentBytes();
  const size_t heapAfter = mallinfo2().uordblks;
  const long kernel = KernelSocketBytes() - kernelBefore;
  const double cpuBefore = CpuSeconds();
  QElapsedTimer idle;
  idle.start();
  // A real wait in the event loop: the polling helpers of the tests would spin and be measured.
  QTimer::singleShot(kIdleMs, &app, &QCoreApplication::quit);
  QCoreApplication::exec();
  const double cpuPerCent =
      100.0 * (CpuSeconds() - cpuBefore) / (static_cast<double>(idle.nsecsElapsed()) / 1e9);
  const int stillBound = bound;

  for (pid_t child : children) kill(child, SIGTERM);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  if (!all) {
    std::fprintf(stderr, "only %d of %d devices were bound\n", bound, devices);
    return 1;
  }
  std::printf(
      "devices %d  processes %d  bound in %.3f s  %.1f KiB per connection with engine"
      "  %.1f KiB per engine alone  heap %.1f KiB per connection with engine  late dialler bound in %.1f ms"
      "  kernel sockets %.1f KiB per connection (both ends)  peak RSS %.1f MiB"
      "  idle CPU %.2f %% of a core  (bound %d)\n",
      devices, processes, bindSeconds, static_cast<double>(after - before) / devices / 1024.0,
      static_cast<double>(withEngines - before) / devices / 1024.0,
      static_cast<double>(heapAfter - heapBefore) / devices / 1024.0, lateMs,
      static_cast<double>(kernel) / devices / 1024.0, PeakResidentKiB() / 1024.0, cpuPerCent,
      stillBound);
  return 0;
}
