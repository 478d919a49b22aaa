#pragma once

// The devices krt clock works on: where each is reached (its link) and its address and frame
// variant. Devices on one link are handled one after the other, links at the same time.

#include <QString>
#include <string>
#include <vector>

#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

struct DeviceLink {
  // kDial: a connection a device opened to krt serve; host and port are its end.
  enum Kind { kTcp, kSerial, kListen, kDial };
  Kind kind = kTcp;
  std::string host;    // kTcp, kListen (empty: every interface), kDial
  int port = 0;        // kTcp, kListen, kDial
  std::string device;  // kSerial
  int baud = 38400;    // kSerial

  // "tcp:HOST:PORT", "serial:DEVICE", "listen:HOST:PORT" or "dial:HOST:PORT".
  std::string Name() const;
};

struct DeviceEntry {
  DeviceLink link;
  int address = 2;
  TKRTMode mode = PMKRTOnly;
};

// "2" or "2,3,7": distinct addresses 1..2147483647; throws UsageError naming --address.
std::vector<int> AddressList(const QString& text);

// A device file: one device per line, "HOST:PORT ADDRESS [krt|krtw]" or
// "serial:DEVICE[@BAUD] ADDRESS [krt|krtw]"; '#' starts a comment, blank lines are skipped.
// Missing variants and baud rates take the given defaults. Throws UsageError naming the file
// and line of the first mistake, or when the file cannot be read or names no device.
std::vector<DeviceEntry> ReadDeviceFile(const QString& path, TKRTMode defaultMode, int defaultBaud);

}  // namespace kalvoro::krt
