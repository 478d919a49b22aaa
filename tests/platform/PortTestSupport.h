/*
 * Builds inputs for the platform tests: a string of all 256 byte values, and port settings with
 * just the serial or the TCP fields filled in.
 */
#pragma once

#include <string>

#include "platform/Port.h"

namespace kalvoro {

// Every byte value once, 0x00 first.
inline std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
  }
  return bytes;
}

inline PortSettings Serial(const std::string& path) {
  PortSettings s;
  s.serialPath = path;
  return s;
}

inline PortSettings Tcp(const std::string& host, int port) {
  PortSettings s;
  s.host = host;
  s.tcpPort = port;
  return s;
}

}  // namespace kalvoro
