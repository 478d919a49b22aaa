/*
 * Counts handled devices and redraws one line on stderr in place. Step counts even when it draws
 * nothing, so a later drawing shows the true number. Clear acts only while a line is on screen.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace kalvoro::krt {

namespace {

constexpr qint64 kFirstAfterMs = 1000;
constexpr qint64 kEveryMs = 200;

}  // namespace

Progress::Progress(std::string command, size_t total)
    : FCommand(std::move(command)), FTotal(total), FShown(isatty(STDERR_FILENO) == 1) {
  FSinceStart.start();
}

void Progress::Step() {
  ++FDone;
  const qint64 now = FSinceStart.elapsed();
  if (!FShown || now < kFirstAfterMs || now - FLastDrawn < kEveryMs) return;
  FLastDrawn = now;
  std::fprintf(stderr, "\rkrt %s: %zu of %zu devices handled", FCommand.c_str(), FDone, FTotal);
  std::fflush(stderr);
  FDrawn = true;
}

void Progress::Clear() {
  if (!FDrawn) return;
  // Returns to the first column and erases to the end of the line.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  FDrawn = false;
}

}  // namespace kalvoro::krt
