#pragma once

// The devices krt clock works on: where each is reached (its link) and its address and frame
// variant. Devices on one link are handled one after the other, links at the same time.

#include <QString>
#include <string>
#include <vector>

#include "DeviceOptions.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

struct DeviceEntry {
  DeviceLink link;
  int address = 2;
  TKRTMode mode = PMKRTOnly;
};

// The whole text of a file read as a stream, so that pipes, FIFOs, /dev/stdin and "-"
// (standard input) work. Throws UsageError naming the option when it cannot be read.
std::string ReadTextFile(const QString& option, const QString& path);

// A device file: one device per line, "HOST:PORT ADDRESS [krt|krtw]" or
// "serial:DEVICE[@BAUD] ADDRESS [krt|krtw]"; '#' starts a comment, blank lines are skipped.
// Missing variants and baud rates take the given defaults; values follow the rules of the
// options (ports 1..65535, addresses by variant, 255 only when broadcast allows it). Throws
// UsageError naming the file and line of the first mistake, or when the file cannot be read or
// names no device.
std::vector<DeviceEntry> ReadDeviceFile(const QString& path, TKRTMode defaultMode, int defaultBaud,
                                        bool broadcast);

}  // namespace kalvoro::krt
