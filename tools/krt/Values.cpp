/*
 * Turns the text of option values and address lists into checked numbers, variants, host and port
 * pairs and device addresses, throwing UsageError when an option or list breaks its rule. The
 * whole-number options go through Digits and add their own bounds. An address list is parsed by
 * AddressRanges and kept twice, in the given order for AddressList to expand and sorted for
 * Contains to search. PassedOver is the one test by which Contains, Count and AddressList leave
 * 250 and 255 out of a range, so they agree on its members.
 */
#include "Values.h"

#include <algorithm>
#include <cmath>

#include "Command.h"
#include "HostPort.h"

namespace kalvoro::krt {

namespace {

constexpr uint32_t kHighestKrtAddress = 249;
// Every address becomes a record of its own: a range is kept to a size that fits in memory.
constexpr uint64_t kMaxRange = 100000;

}  // namespace

std::optional<uint64_t> Digits(const QString& text) {
  // The digit test refuses a sign, blanks and digits of other scripts; toULongLong below reports
  // overflow, so 18446744073709551616 (2^64) gives none.
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 10);
  if (!digits || !ok) return std::nullopt;
  return value;
}

uint64_t NumberOption(const QCommandLineParser& parser, const QString& option, uint64_t min,
                      uint64_t max) {
  const QString text = parser.value(option);  // the default when not given
  // An option given with an empty value passes this test and is refused below, because Digits
  // takes no empty text.
  if (text.isEmpty() && !parser.isSet(option)) {
    throw UsageError(QStringLiteral("--%1 is required").arg(option));
  }
  const std::optional<uint64_t> value = Digits(text);
  if (!value || *value < min || *value > max) {
    throw UsageError(QStringLiteral("--%1 must be a whole number from %2 to %3, not '%4'")
                         .arg(option)
                         .arg(min)
                         .arg(max)
                         .arg(text));
  }
  return *value;
}

int PositiveOption(const QCommandLineParser& parser, const QString& option) {
  return static_cast<int>(NumberOption(parser, option, 1, INT32_MAX));
}

int PortOption(const QCommandLineParser& parser, const QString& option) {
  return static_cast<int>(NumberOption(parser, option, 1, kMaxPort));
}

int32_t SignedNumberOption(const QCommandLineParser& parser, const QString& option) {
  const QString text = parser.value(option);
  // One minus sign is taken off, so "--5" leaves "-5", which Digits refuses. The magnitude may
  // reach 2147483647 either way, so -2147483648 is out of range.
  const bool negative = text.startsWith(QLatin1Char('-'));
  const std::optional<uint64_t> magnitude = Digits(negative ? text.mid(1) : text);
  if (!magnitude || *magnitude > INT32_MAX) {
    throw UsageError(QStringLiteral("--%1 must be a whole number from -%2 to %2, not '%3'")
                         .arg(option)
                         .arg(INT32_MAX)
                         .arg(text));
  }
  // Both branches meet in uint64_t: -5 becomes 2^64 - 5, whose low 32 bits are -5 again as an
  // int32_t.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : *magnitude);
}

double DecimalOption(const QCommandLineParser& parser, const QString& option, double min,
                     double max, bool minAllowed) {
  const QString text = parser.value(option);
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < min || (value == min && !minAllowed) || value > max) {
    throw UsageError(QStringLiteral("--%1 must be a number %2 %3 to %4, not '%5'")
                         .arg(option, minAllowed ? QStringLiteral("from") : QStringLiteral("above"))
                         .arg(min)
                         .arg(max)
                         .arg(text));
  }
  return value;
}

std::optional<TKRTMode> VariantOf(const QString& word) {
  if (word == QLatin1String("krt")) return PMKRTOnly;
  if (word == QLatin1String("krtw")) return PMKRTWOnly;
  return std::nullopt;
}

TKRTMode VariantOption(const QCommandLineParser& parser, const QString& option) {
  const QString word = parser.value(option);
  if (const std::optional<TKRTMode> variant = VariantOf(word)) return *variant;
  throw UsageError(QStringLiteral("--%1 must be krt or krtw, not '%2'").arg(option, word));
}

std::pair<std::string, int> HostPortOption(const QCommandLineParser& parser, const QString& option,
                                           int minPort) {
  const QString text = parser.value(option);
  std::optional<HostPort> hostPort = ParseHostPort(text.toStdString(), minPort);
  if (!hostPort) {
    throw UsageError(QStringLiteral("--%1 must be [HOST:]PORT with PORT %2..65535, not '%3'")
                         .arg(option)
                         .arg(minPort)
                         .arg(text));
  }
  return {std::move(hostPort->host), hostPort->port};
}

bool AddressRule::Allows(uint64_t address) const {
  // Tested before the upper bound, so that 255 can be allowed for KRT although it lies above 249.
  if (address == kBroadcastAddress) return broadcast;
  const uint64_t top = variant == PMKRTOnly ? kHighestKrtAddress : highest;
  return address >= 1 && address <= top && address != kComputerAddress;
}

QString AddressRule::Text() const {
  if (variant == PMKRTOnly) {
    return broadcast ? QStringLiteral("1..249 or 255") : QStringLiteral("1..249");
  }
  return QStringLiteral("1..%1 other than 250%2")
      .arg(highest)
      .arg(broadcast ? QString() : QStringLiteral(" and 255"));
}

AddressRule EngineAddressRule(TKRTMode variant, bool broadcast) {
  return {variant, broadcast, static_cast<uint32_t>(INT32_MAX)};
}

namespace {

// Whether a range's address is one it passes over: the computer's own or the broadcast.
bool PassedOver(const AddressRange& r, uint64_t address) {
  // A single address is not passed over: 255 alone stays in the list when the rule allows
  // broadcast.
  return r.first != r.last && (address == kComputerAddress || address == kBroadcastAddress);
}

}  // namespace

AddressRanges::AddressRanges(const QString& text, const AddressRule& rule, const QString& what) {
  const auto bad = [&](const QString& item) {
    return UsageError(
        QStringLiteral("%1 takes distinct device addresses %2 (%3), or ranges A-B "
                       "of them, not '%4'")
            .arg(what, rule.Text(),
                 rule.variant == PMKRTOnly ? QStringLiteral("krt") : QStringLiteral("krtw"), item));
  };
  // Inside a range, the computer's address and the broadcast are passed over.
  const AddressRule inRange{rule.variant, false, rule.highest};
  const QStringList items = text.split(QLatin1Char(','));
  for (const QString& item : items) {
    const QStringList ends = item.split(QLatin1Char('-'));
    const bool range = ends.size() == 2;
    // Text that is no number becomes 0, which no rule allows, so "5-", "x" and an empty item fail
    // the same check as an address out of range.
    const uint64_t first = Digits(ends.front()).value_or(0);
    const uint64_t last = range ? Digits(ends.back()).value_or(0) : first;
    const AddressRule& endsRule = range ? inRange : rule;
    if (ends.size() > 2 || !endsRule.Allows(first) || !endsRule.Allows(last) || last < first) {
      throw bad(item);
    }
    FGiven.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
  }
  // Positions are sorted instead of ranges, because items[i] and FGiven[i] belong together and the
  // error quotes the item as typed.
  std::vector<size_t> order(FGiven.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return FGiven[a].first < FGiven[b].first; });
  for (const size_t i : order) {
    // The ranges sorted so far are disjoint, so the last one ends highest and one comparison finds
    // an overlap: 10-20,5,15 sorts to 5, 10-20, 15, and 15 <= 20 refuses 15.
    if (!FSorted.empty() && FGiven[i].first <= FSorted.back().last) throw bad(items[i]);
    FSorted.push_back(FGiven[i]);
  }
}

bool AddressRanges::Contains(uint32_t address) const {
  // Finds the first range that starts after the address; as ranges don't overlap, only the one
  // before it can hold the address. With 5 and 10-20, address 7 lands on 10-20 and is checked
  // against 5, giving false.
  const auto after =
      std::upper_bound(FSorted.begin(), FSorted.end(), address,
                       [](uint32_t a, const AddressRange& r) { return a < r.first; });
  if (after == FSorted.begin()) return false;
  const AddressRange& r = *std::prev(after);
  return address <= r.last && !PassedOver(r, address);
}

uint64_t AddressRanges::Count() const {
  uint64_t n = 0;
  for (const AddressRange& r : FSorted) {
    n += uint64_t{r.last} - r.first + 1;
    for (const uint64_t reserved : {uint64_t{kComputerAddress}, uint64_t{kBroadcastAddress}}) {
      // The condition counts as 0 or 1: 200-300 spans 101 numbers, less one each for 250 and 255,
      // so 99.
      n -= r.first <= reserved && reserved <= r.last && PassedOver(r, reserved);
    }
  }
  return n;
}

std::vector<uint32_t> AddressList(const QString& text, const AddressRule& rule,
                                  const QString& what) {
  std::vector<uint32_t> addresses;
  const AddressRanges ranges(text, rule, what);
  for (const AddressRange& r : ranges.Ranges()) {
    // The size includes 250 and 255: 1-100000 has a difference of 99999 and passes, 1-100001 is
    // refused. The limit is for each range, not for the whole list.
    if (r.last - r.first >= kMaxRange) {
      throw UsageError(
          QStringLiteral("%1: a range holds at most %2 addresses").arg(what).arg(kMaxRange));
    }
    // The counter has 64 bits because a range may end at 4294967295, where a uint32_t would wrap
    // to 0 and the loop would not end.
    for (uint64_t address = r.first; address <= r.last; ++address) {
      if (!PassedOver(r, address)) addresses.push_back(static_cast<uint32_t>(address));
    }
  }
  return addresses;
}

std::vector<uint32_t> AddressRun(uint64_t first, uint64_t count, const AddressRule& rule,
                                 const QString& what) {
  const AddressRule inRange{rule.variant, false, rule.highest};
  if (!inRange.Allows(first) || count > kMaxRange) {
    throw UsageError(QStringLiteral("%1 must start at a device address %2 and hold at most %3")
                         .arg(what, inRange.Text())
                         .arg(kMaxRange));
  }
  std::vector<uint32_t> addresses;
  for (uint64_t address = first; addresses.size() < count; ++address) {
    // 250 and 255 do not end the run, they are just not added: 248 with a count of 3 gives 248,
    // 249, 251 for KRTW, but for KRT 251 is past the top and the run is refused.
    if (address > UINT32_MAX ||
        (!inRange.Allows(address) && address != kComputerAddress && address != kBroadcastAddress)) {
      throw UsageError(QStringLiteral("%1: %2 devices from %3 on run past the device addresses %4")
                           .arg(what)
                           .arg(count)
                           .arg(first)
                           .arg(inRange.Text()));
    }
    if (inRange.Allows(address)) addresses.push_back(static_cast<uint32_t>(address));
  }
  return addresses;
}

}  // namespace kalvoro::krt
