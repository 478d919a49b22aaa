#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kalvoro::krt {

// Calls stop from the event loop when SIGTERM, SIGINT (Ctrl-C) or SIGHUP arrives, for as long as
// the returned notifier lives, so that a command ends as after any other run. With reopen,
// SIGHUP calls reopen instead (a service reopens its files after log rotation) and the command
// goes on. nullptr when the signals cannot be caught (they then end the program as usual).
std::unique_ptr<QSocketNotifier> OnStopSignals(std::function<void()> stop,
                                               std::function<void()> reopen = nullptr);

}  // namespace kalvoro::krt
