#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "QtTestSupport.h"

namespace kalvoro {

// A pseudo-terminal for serial-port tests: the port opens Path(), the test plays the far end
// on the controlling side.
class PseudoTerminal {
 public:
  // False when no pseudo-terminal could be made.
  bool Open() {
    int terminal = -1;
    char name[256] = {};
    if (openpty(&master_, &terminal, name, nullptr, nullptr) != 0) return false;
    close(terminal);  // the port opens it by path
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~PseudoTerminal() { CloseFarEnd(); }

  const std::string& Path() const { return path_; }
  bool Write(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads from the far end until n bytes came, running the event loop so the port can write.
  std::string ReadFarEnd(size_t n) {
    std::string got;
    RunUntil([&] {
      char buffer[512];
      const ssize_t r = read(master_, buffer, sizeof buffer);
      if (r > 0) got.append(buffer, static_cast<size_t>(r));
      return got.size() >= n;
    });
    return got;
  }
  // What reaches the far end within timeoutMs while the event loop does not run.
  std::string ReadFarEndWithoutEvents(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) != 1) return {};
    char buffer[512];
    const ssize_t r = read(master_, buffer, sizeof buffer);
    return r > 0 ? std::string(buffer, static_cast<size_t>(r)) : std::string();
  }
  // The far end goes away.
  void CloseFarEnd() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace kalvoro
