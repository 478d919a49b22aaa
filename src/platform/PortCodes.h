#pragma once

#include <string>

namespace kalvoro {

// Codes a port reports through OnError: the POSIX error number where the
// platform's error maps to one, else kPlatformErrorBase plus the platform's own
// error number, so that 0 never names an error.
inline constexpr int kErrNetworkUnreachable = 101;
inline constexpr int kErrTimedOut = 110;
inline constexpr int kErrConnectionRefused = 111;
inline constexpr int kErrHostUnreachable = 113;
inline constexpr int kPlatformErrorBase = 1000;
// A serial line whose far end went away (the platform's read error).
inline constexpr int kErrSerialReadFailed = kPlatformErrorBase + 5;

// Both port implementations refuse a TCP port number outside 1..65535 at once.
inline bool IsValidTcpPort(int port) {
  return port >= 1 && port <= 65535;
}
inline std::string BadTcpPortMessage(int port) {
  return "Invalid TCP port number " + std::to_string(port);
}

// Write refused because the port is not open (or, simulated, not yet connected).
inline constexpr char kPortNotOpenMessage[] = "Port not open";
// Write refused because the bytes waiting to be written would exceed the port's OutSize.
inline constexpr char kOutputBufferFullMessage[] = "Output buffer full";

}  // namespace kalvoro
