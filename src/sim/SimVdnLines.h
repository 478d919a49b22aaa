#pragma once

// Text lines of simulated VDN devices: what a VDN device writes on its line instead of KRT
// packets, one reading per device each time.
//
// Device A's k-th reading (k from 0) is A + (k mod 100) / 100, negative for even addresses:
// device 3 reads 3.00, 3.01, ...; device 2 reads -2.00, -2.01, ...
//   eight-channel: one line for all devices, device A on channel A - 1 (addresses 1 to 8), with
//                  "----" on the channels that have no device:
//                  "*T0=+003.00C T1=-002.00C T2=----C ... T7=----C" CR LF
//   addressed:     one line per device: the address on two digits, a running number 1 to 9
//                  (k mod 9 + 1), then the reading: "*03=1=3.00" CR LF, "*12=1=-12.00" CR LF.
//                  "0=" anywhere marks the eight-channel format, so the address's last digit
//                  is never 0, and the value before the last "=" is never 0 either.

#include <cstdint>
#include <string>
#include <vector>

namespace kalvoro {

enum class VdnFormat { EightChannel, Addressed };

// Whether the format can carry the address: 1..8 on the eight channels; 1..99 on two digits,
// not ending in 0.
bool VdnCarries(VdnFormat format, uint32_t address);

// The k-th reading of the device at address.
double VdnReading(uint32_t address, int k);

// The text the devices write the k-th time, lines ending in CR LF. Addresses the format cannot
// carry are left out.
std::string VdnLines(VdnFormat format, const std::vector<uint32_t>& addresses, int k);

}  // namespace kalvoro
