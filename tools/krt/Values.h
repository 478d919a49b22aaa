#pragma once

// One rule for every value krt takes, shared by every command and by the devices file: a value
// outside its rule is a usage error (UsageError, exit 2) before anything is opened or sent.

#include <QCommandLineParser>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

inline constexpr uint64_t kMaxPort = 65535;
// The computer's own address, and the address every device takes.
inline constexpr uint32_t kComputerAddress = 250;
inline constexpr uint32_t kBroadcastAddress = 255;

// A whole number written in decimal digits only (no sign, no blanks), or none.
std::optional<uint64_t> Digits(const QString& text);

// The option's value (or its default) as a whole number in min..max, digits only; throws
// UsageError naming the option when it is missing, not a number or out of range.
uint64_t NumberOption(const QCommandLineParser& parser, const QString& option, uint64_t min,
                      uint64_t max);
// A whole number from 1 up that fits an int: waits, tries, baud rates, counts.
int PositiveOption(const QCommandLineParser& parser, const QString& option);
// A TCP port, 1..65535.
int PortOption(const QCommandLineParser& parser, const QString& option);
// A decimal number with an optional "-" in -2^31+1..2^31-1.
int32_t SignedNumberOption(const QCommandLineParser& parser, const QString& option);
// A decimal number, fractions too, in min..max; above min only when minAllowed is false.
double DecimalOption(const QCommandLineParser& parser, const QString& option, double min,
                     double max, bool minAllowed = true);

// "krt" or "krtw" as a frame variant; nullopt for anything else.
std::optional<TKRTMode> VariantOf(const QString& word);
TKRTMode VariantOption(const QCommandLineParser& parser, const QString& option);

// "[HOST:]PORT" with PORT minPort..65535 (read by ParseHostPort).
std::pair<std::string, int> HostPortOption(const QCommandLineParser& parser, const QString& option,
                                           int minPort);

// Which device addresses a value may name: KRT 1..249, KRTW 1..highest, neither 250 (the
// computer's own) nor 255 (every device) unless broadcast allows 255.
struct AddressRule {
  TKRTMode variant = PMKRTOnly;
  bool broadcast = false;
  uint32_t highest = UINT32_MAX;  // KRTW; an engine's address is an int
  bool Allows(uint64_t address) const;
  // "1..249", "1..249 or 255", "1..4294967295 other than 250 and 255", ...
  QString Text() const;
};

// The rule of a command that talks through an engine: its addresses are ints.
AddressRule EngineAddressRule(TKRTMode variant, bool broadcast);

struct AddressRange {
  uint32_t first;
  uint32_t last;
};

// A comma-separated list of distinct addresses the rule allows, each alone or as a range A-B,
// which passes over 250 and 255; kept as ranges, so a list of any length costs nothing per
// address. Throws UsageError naming what (an option or a file line).
class AddressRanges {
 public:
  AddressRanges(const QString& text, const AddressRule& rule, const QString& what);

  // In the order given.
  const std::vector<AddressRange>& Ranges() const { return FGiven; }
  bool Contains(uint32_t address) const;
  // The addresses named, 250 and 255 passed over in ranges.
  uint64_t Count() const;

 private:
  std::vector<AddressRange> FGiven;
  std::vector<AddressRange> FSorted;
};

// The addresses of AddressRanges one by one, in the order given; a range holds at most 100,000.
std::vector<uint32_t> AddressList(const QString& text, const AddressRule& rule,
                                  const QString& what);

// count addresses from first on that the rule allows, passing over 250 and 255.
std::vector<uint32_t> AddressRun(uint64_t first, uint64_t count, const AddressRule& rule,
                                 const QString& what);

}  // namespace kalvoro::krt
