/*
 * Parses an option's address list into ranges and answers questions about them without expanding
 * any. The constructor checks each item, keeps the ranges in the order given and builds a second
 * list sorted by first address, rejecting overlaps. Contains and Count rely on that sorted,
 * disjoint list.
 */
#include "AddressRanges.h"

#include <algorithm>

#include "Command.h"

namespace kalvoro::krt {

namespace {

constexpr uint32_t kPcAddress = 250;
constexpr uint32_t kBroadcast = 255;

// How many of first..last a range passes over.
uint64_t Skipped(const AddressRange& r) {
  uint64_t n = 0;
  for (const uint32_t reserved : {kPcAddress, kBroadcast}) {
    n += r.first <= reserved && reserved <= r.last;
  }
  return n;
}

}  // namespace

bool UsableAddress(uint64_t address) {
  return address != 0 && address != kPcAddress && address != kBroadcast;
}

AddressRanges::AddressRanges(const QCommandLineParser& parser, const QString& option,
                             uint32_t max) {
  const auto bad = [&](const QString& item) {
    return UsageError(QStringLiteral("--%1 takes distinct device addresses 1..%2 other than 250 "
                                     "and 255, or ranges A-B of them, not '%3'")
                          .arg(option)
                          .arg(max)
                          .arg(item));
  };
  const auto usable = [max](qulonglong a) { return UsableAddress(a) && a <= max; };
  const QStringList items = parser.value(option).split(QLatin1Char(','));
  for (const QString& item : items) {
    const QStringList ends = item.trimmed().split(QLatin1Char('-'));
    // 0 stands for text that is no number: it is not usable, so one test rejects both. The ends of
    // a range must be usable too: 249-251 passes, 240-250 does not.
    const qulonglong first = Digits(ends.front()).value_or(0);
    const qulonglong last = ends.size() == 2 ? Digits(ends.back()).value_or(0) : first;
    if (ends.size() > 2 || !usable(first) || !usable(last) || last < first) throw bad(item);
    FGiven.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
  }
  // Indices are sorted rather than ranges, so FGiven keeps its order and items[i] still names the
  // text at fault.
  std::vector<size_t> order(FGiven.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return FGiven[a].first < FGiven[b].first; });
  for (const size_t i : order) {
    // Comparing with the last range is enough, as those before it end lower still. In "10-20,15"
    // the 15 is rejected.
    if (!FSorted.empty() && FGiven[i].first <= FSorted.back().last) throw bad(items[i]);
    FSorted.push_back(FGiven[i]);
  }
}

// Finds the last range that starts at or below address. With 5 and 10-20, 15 lands on 10-20 and is
// in; 7 lands on 5 and is out.
bool AddressRanges::Contains(uint32_t address) const {
  const auto after =
      std::upper_bound(FSorted.begin(), FSorted.end(), address,
                       [](uint32_t a, const AddressRange& r) { return a < r.first; });
  return UsableAddress(address) && after != FSorted.begin() && address <= std::prev(after)->last;
}

uint64_t AddressRanges::Count() const {
  uint64_t n = 0;
  for (const AddressRange& r : FSorted) n += uint64_t{r.last} - r.first + 1 - Skipped(r);
  return n;
}

}  // namespace kalvoro::krt
