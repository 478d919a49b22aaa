// Wake-ups of an idle connected engine: connects to a device at HOST:PORT (krt devsim --listen),
// reads its clock once, then sits idle for SECONDS and prints the process's voluntary context
// switches per second over that time, read from /proc/self/status.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"

namespace {

long VoluntarySwitches() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_idle HOST PORT SECONDS\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  kalvoro::QtPlatform platform;
  kalvoro::TKRTComms engine(platform);
  kalvoro::ApplyClockEngineSettings(engine);
  engine.SetHost(argv[1]);
  engine.SetPort(std::stoi(argv[2]));
  const int seconds = std::stoi(argv[3]);
  long start = 0;
  auto idle = [&](const std::string&, uint16_t code, int32_t) {
    if (code != 0 || !engine.Connected()) {
      std::fprintf(stderr, "link_idle: the read-clock command failed with %u\n", code);
      QCoreApplication::exit(1);
      return;
    }
    start = VoluntarySwitches();
    QTimer::singleShot(seconds * 1000, [&] {
      std::printf("idle connected engine: %.1f wake-ups/s over %d s\n",
                  static_cast<double>(VoluntarySwitches() - start) / seconds, seconds);
      QCoreApplication::exit(0);
    });
  };
  engine.OnConnect = [&](const void*) {
    engine.SendCommand("CRTGC", 0, "ARTGC", idle, idle, 0, 0, false);
  };
  engine.SetActive(true);
  return QCoreApplication::exec();
}
