/*
 * Carries signals into the Qt event loop: the handler writes the signal's number to a pipe, and a
 * notifier on its other end calls stop or reopen.
 */
#include "Signals.h"

#include <signal.h>
#include <unistd.h>

namespace kalvoro::krt {

namespace {

int gSignalPipe[2] = {-1, -1};

// Only the write is safe in a signal handler; the event loop reads the pipe, one byte a signal.
void OnSignal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> OnStopSignals(std::function<void()> stop,
                                               std::function<void()> reopen) {
  // The pipe is made once and reused by later calls. On failure no handler has been installed yet.
  if (gSignalPipe[0] < 0 && pipe(gSignalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [stop = std::move(stop), reopen = std::move(reopen)] {
                     char byte = 0;
                     // Further bytes keep the pipe readable and activate the notifier again. A
                     // failed read, or SIGHUP without reopen, falls through to stop.
                     if (read(gSignalPipe[0], &byte, 1) == 1 && byte == SIGHUP && reopen) {
                       return reopen();
                     }
                     stop();
                   });
  // Installed last, when the handler has a pipe to write to.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  return notifier;
}

}  // namespace kalvoro::krt
