#pragma once

// A progress line on stderr for long runs over many devices, shown only when stderr is a
// terminal: "krt COMMAND: N of M devices handled", redrawn in place at most every 200 ms from
// the first second on, and wiped before any other line is printed.

#include <QElapsedTimer>
#include <cstddef>
#include <string>

namespace kalvoro::krt {

class Progress {
 public:
  Progress(std::string command, size_t total);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more device handled.
  void Step();
  // Wipes the line, so that the next output starts on a clean line.
  void Clear();

 private:
  const std::string FCommand;
  const size_t FTotal;
  const bool FShown;  // stderr is a terminal
  size_t FDone = 0;
  bool FDrawn = false;
  QElapsedTimer FSinceStart;
  qint64 FLastDrawn = 0;
};

}  // namespace kalvoro::krt
