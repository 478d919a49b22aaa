/*
 * Carries bytes between a pseudo-terminal and the device bus, driven by Qt's event loop. Open
 * creates the terminal pair and a notifier that calls ReadAvailable when a client has written;
 * replies return through Write. With a baud rate set, both directions go through timers whose
 * delays come from Transmission. Those timers belong to the notifier, so Open must succeed before
 * anything is written at a set rate.
 */
#include "sim/qt/SimPty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kalvoro {

namespace {

constexpr double kBitsPerByte = 10;  // start bit, eight data bits, stop bit

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SimPty::SimPty(SimDeviceBus& bus) : FBus(bus) {}

SimPty::~SimPty() {
  // Goes first: it watches FMaster, and its end also cancels the pending timers, which hold this.
  FNotifier.reset();
  if (FMaster >= 0) close(FMaster);
  if (FTerminal >= 0) close(FTerminal);
}

bool SimPty::Open(std::string& error) {
  termios raw{};
  // Raw mode keeps the terminal from echoing replies back to the devices or translating line ends
  // and control characters.
  cfmakeraw(&raw);
  char name[256] = {};
  if (openpty(&FMaster, &FTerminal, name, &raw, nullptr) != 0) {
    error = std::strerror(errno);
    return false;
  }
  FPath = name;
  // ReadAvailable reads until nothing is left, so a blocking descriptor would hang the event loop
  // there.
  fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  fcntl(FMaster, F_SETFD, FD_CLOEXEC);
  fcntl(FTerminal, F_SETFD, FD_CLOEXEC);
  FNotifier = std::make_unique<QSocketNotifier>(FMaster, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                   [this] { ReadAvailable(); });
  return true;
}

void SimPty::ReadAvailable() {
  // Late replies may come after this terminal is gone: they then do nothing.
  const QPointer<QSocketNotifier> guard(FNotifier.get());
  const SimReplyPath path{[this, guard](const std::string& bytes) {
                            if (guard) Write(bytes);
                          },
                          nullptr};
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(FMaster, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string bytes(buffer, static_cast<size_t>(n));
    if (FBaud <= 0) {
      FBus.Feed(bytes, path);
      continue;
    }
    QTimer::singleShot(Transmission(FInFreeAt, bytes.size()), Qt::PreciseTimer, FNotifier.get(),
                       [this, bytes, path] { FBus.Feed(bytes, path); });
  }
}

int SimPty::Transmission(double& lineFreeAt, size_t bytes) const {
  const double now = MonotonicSeconds();
  // Bytes queue behind those still on the line: at 9600 baud 96 bytes take 100 ms, and another 96
  // sent at the same moment are across after 200 ms.
  lineFreeAt = std::max(now, lineFreeAt) + static_cast<double>(bytes) * kBitsPerByte / FBaud;
  return static_cast<int>(std::lround((lineFreeAt - now) * 1000));
}

void SimPty::Write(const std::string& bytes) {
  if (FBaud > 0) {
    const int delay = Transmission(FOutFreeAt, bytes.size());
    QTimer::singleShot(delay, Qt::PreciseTimer, FNotifier.get(),
                       [this, bytes] { WriteNow(bytes); });
    return;
  }
  WriteNow(bytes);
}

void SimPty::WriteNow(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(FMaster, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace kalvoro
