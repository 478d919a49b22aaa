#pragma once

// Device addresses as the ranges an option gives them ("2,5,10-20"), kept as ranges: a list of
// any length costs nothing per address.

#include <QCommandLineParser>
#include <cstdint>
#include <vector>

namespace kalvoro::krt {

struct AddressRange {
  uint32_t first;
  uint32_t last;
};

class AddressRanges {
 public:
  // The option's value as a comma-separated list of distinct device addresses: 1..max, not 250
  // (the computer) and not 255 (everyone), each alone or as a range A-B (which passes over 250
  // and 255). Throws UsageError naming the option otherwise.
  AddressRanges(const QCommandLineParser& parser, const QString& option, uint32_t max);

  // In the order given.
  const std::vector<AddressRange>& Ranges() const { return FGiven; }
  bool Contains(uint32_t address) const;
  // The addresses named, 250 and 255 passed over.
  uint64_t Count() const;

 private:
  std::vector<AddressRange> FGiven;
  std::vector<AddressRange> FSorted;
};

// Whether a device may have the address: not 0, 250 or 255.
bool UsableAddress(uint64_t address);

}  // namespace kalvoro::krt
