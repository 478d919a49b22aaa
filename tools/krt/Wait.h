#pragma once

// The one wait of krt on the event loop. done() is looked at whenever the loop has handled the
// events at hand, so a wait ends right after the event that settled it and wakes the program
// for nothing else; a deadline ends it otherwise.

#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace kalvoro::krt {

class Waiter {
 public:
  Waiter();
  // Calls then once done() holds or timeoutMs have passed (never, when negative); at once when
  // done() holds already. A new Until replaces the wait that runs.
  void Until(std::function<bool()> done, int timeoutMs, std::function<void()> then);

 private:
  void Check();

  QTimer FTimer;
  QDeadlineTimer FDeadline;
  std::function<bool()> FDone;
  std::function<void()> FThen;
};

// Runs the event loop until done() holds or timeoutMs pass (never, when negative); returns
// done().
bool RunUntil(const std::function<bool()>& done, int timeoutMs = -1);

}  // namespace kalvoro::krt
