#pragma once

#include <memory>
#include <string>

#include "sim/SimDeviceBus.h"

class QSocketNotifier;

namespace kalvoro {

// Simulated devices behind a pseudo-terminal: a program opens Path() as its serial port and
// talks to every device over it. The terminal side is held open here too, so the line stays up
// while clients come and go (and a reply nobody read waits there for the next client). A
// pseudo-terminal cannot be dropped: a device told to drop the link leaves such a request
// unanswered. Bytes the terminal cannot take are lost, as on a real line.
class SimPty {
 public:
  explicit SimPty(SimDeviceBus& bus);
  ~SimPty();
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  // Opens a raw pseudo-terminal; false, with the system's reason in error, when it cannot.
  bool Open(std::string& error);
  // The terminal's path, to be opened as a serial port.
  const std::string& Path() const { return FPath; }
  // A pseudo-terminal passes bytes at once, whatever its baud rate: with a baud rate set, bytes
  // reach the devices, and their replies the terminal, only once a line of that rate would have
  // carried them (ten bit times a byte). 0: at once.
  void SetBaud(int baud) { FBaud = baud; }
  // Writes to whoever has the terminal open (devices that speak unasked).
  void Write(const std::string& bytes);

 private:
  void ReadAvailable();
  void WriteNow(const std::string& bytes);
  // Milliseconds from now until bytes queued behind what the line carries already are across.
  int Transmission(double& lineFreeAt, size_t bytes) const;

  SimDeviceBus& FBus;
  int FMaster = -1;
  int FTerminal = -1;
  std::string FPath;
  std::unique_ptr<QSocketNotifier> FNotifier;
  int FBaud = 0;
  double FInFreeAt = 0;  // seconds on the monotonic clock when each direction falls quiet
  double FOutFreeAt = 0;
};

}  // namespace kalvoro
