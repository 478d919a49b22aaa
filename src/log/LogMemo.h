#pragma once

#include <string>
#include <vector>

namespace kalvoro {

// A multi-line text control that shows log lines as they come. Lines are byte
// strings; a control that shows them decides how to render bytes from 0x80 up.
class LogMemo {
 public:
  virtual ~LogMemo() = default;
  virtual void AppendLine(const std::string& line) = 0;
  virtual void ScrollToEnd() = 0;
};

// Keeps the lines in memory, for hosts without a window and for tests.
class MemoryMemo : public LogMemo {
 public:
  void AppendLine(const std::string& line) override { FLines.push_back(line); }
  // A list has no view to move: its end is always where the last line is.
  void ScrollToEnd() override {}
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  std::vector<std::string> FLines;
};

}  // namespace kalvoro
