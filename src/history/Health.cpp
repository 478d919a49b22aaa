#include "history/Health.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kalvoro {

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerHour = 3600;
constexpr double kPpm = 1e6;
// 2001-01-01 00:00 as a date-time: a clock showing less was lost.
constexpr TDateTime kLostClockBefore = 36892;
// A clock that goes back by more than this without being set was lost.
constexpr double kLostClockJump = kSecondsPerDay;

struct Point {
  double t;  // seconds since the device's first record
  double offset;
  double weight;  // 1 / the measurement's variance
};
using Segment = std::vector<Point>;

struct Line {
  double slope;
  double uncertainty;
};

// A rate counts as beyond the bound only when it is so by this many of its uncertainties. The
// measurements' uncertainties are bounds, not spreads: two reads of whole seconds a moment apart
// can differ by the sum of theirs, √2 times the uncertainty of the rate they give.
constexpr double kDriftMargin = 2;

// A measurement is never taken as better than this: a device shows whole seconds, and a
// precise measurement finds its second boundary to about a millisecond.
constexpr double kMinUncertainty = 0.0005;

// The weighted means of a segment's times and offsets.
std::pair<double, double> Means(const Segment& s) {
  double w = 0;
  double t = 0;
  double o = 0;
  for (const Point& p : s) {
    w += p.weight;
    t += p.weight * p.t;
    o += p.weight * p.offset;
  }
  return {t / w, o / w};
}

// The slope the segments share, each point weighted by its measurement's uncertainty, with its
// standard error (widened by the scatter when the points stray further than their uncertainty
// says); none when no segment spans time.
std::optional<Line> PooledSlope(const std::vector<Segment>& segments) {
  double sxx = 0;
  double sxy = 0;
  size_t points = 0;
  size_t used = 0;
  for (const Segment& s : segments) {
    if (s.size() < 2) continue;
    const auto [mt, mo] = Means(s);
    for (const Point& p : s) {
      sxx += p.weight * (p.t - mt) * (p.t - mt);
      sxy += p.weight * (p.t - mt) * (p.offset - mo);
    }
    points += s.size();
    ++used;
  }
  if (sxx <= 0) return std::nullopt;
  const double slope = sxy / sxx;
  double chi2 = 0;
  for (const Segment& s : segments) {
    if (s.size() < 2) continue;
    const auto [mt, mo] = Means(s);
    for (const Point& p : s) {
      const double e = p.offset - mo - slope * (p.t - mt);
      chi2 += p.weight * e * e;
    }
  }
  // One intercept per segment and the slope are taken from the points.
  const double freedom = static_cast<double>(points) - static_cast<double>(used) - 1;
  const double scale = freedom > 0 ? std::max(1.0, chi2 / freedom) : 1.0;
  return Line{slope, std::sqrt(scale / sxx)};
}

int Severity(const DeviceHealth& h) {
  return static_cast<int>(h.failing) + h.reset + h.drift + h.silent;
}

}  // namespace

std::vector<std::string> DeviceHealth::Flags() const {
  std::vector<std::string> flags;
  if (drift) flags.emplace_back("drift");
  if (reset) flags.emplace_back("reset");
  if (silent) flags.emplace_back("silent");
  if (failing) flags.emplace_back("failing");
  return flags;
}

std::optional<double> DeviceHealth::SecondsPerDay() const {
  if (!driftPpm) return std::nullopt;
  return *driftPpm / kPpm * kSecondsPerDay;
}

DeviceHealth AssessDevice(const std::vector<HistoryRecord>& records,
                          const HealthSettings& settings) {
  DeviceHealth h;
  h.link = records.back().link;
  h.address = records.back().address;
  const double recent = settings.now - DeviceHealth::kRecentDays * kSecondsPerDay;
  const double start = records.front().time;
  std::vector<Segment> segments(1);
  std::optional<double> expected;  // the offset the clock should show now, as last known
  for (const HistoryRecord& r : records) {
    if (r.time >= recent) {
      h.failures += r.Failed();
      h.sets += r.Set();
    }
    if (!r.Failed()) h.lastSeen = r.time;
    if (r.offset) {
      const bool lost = (r.deviceTime != 0 && r.deviceTime < kLostClockBefore) ||
                        (expected && *r.offset < *expected - kLostClockJump);
      if (lost) {
        h.reset = h.reset || r.time >= recent;
        if (!segments.back().empty()) segments.emplace_back();
      }
      const double u = std::max(r.uncertainty.value_or(0), kMinUncertainty);
      segments.back().push_back({r.time - start, *r.offset, 1 / (u * u)});
      h.lastOffset = r.offset;
      expected = r.offset;
    }
    if (r.Set()) {
      expected = 0;
      if (!segments.back().empty()) segments.emplace_back();
    }
  }
  if (const std::optional<Line> line = PooledSlope(segments)) {
    h.driftPpm = line->slope * kPpm;
    h.driftUncertaintyPpm = line->uncertainty * kPpm;
    h.drift = std::fabs(*h.driftPpm) - kDriftMargin * *h.driftUncertaintyPpm > settings.maxDriftPpm;
  }
  h.failing = records.back().Failed();
  const double seen = h.lastSeen.value_or(start);
  h.silent = settings.now - seen > settings.silentAfterHours * kSecondsPerHour;
  return h;
}

std::vector<DeviceHistory> AssessFleet(const std::vector<HistoryRecord>& records,
                                       const HealthSettings& settings) {
  std::map<std::pair<std::string, int64_t>, std::vector<HistoryRecord>> devices;
  for (const HistoryRecord& r : records) {
    const bool dials = r.link.rfind("dial:", 0) == 0;
    devices[{dials ? std::string("dial") : r.link, r.address}].push_back(r);
  }
  std::vector<DeviceHistory> fleet;
  for (auto& [key, own] : devices) {
    DeviceHealth health = AssessDevice(own, settings);
    fleet.push_back({std::move(own), std::move(health)});
  }
  std::stable_sort(fleet.begin(), fleet.end(), [](const DeviceHistory& a, const DeviceHistory& b) {
    const DeviceHealth& x = a.health;
    const DeviceHealth& y = b.health;
    if (Severity(x) != Severity(y)) return Severity(x) > Severity(y);
    const double rx = std::fabs(x.driftPpm.value_or(0));
    const double ry = std::fabs(y.driftPpm.value_or(0));
    if (rx != ry) return rx > ry;
    return x.address < y.address;
  });
  return fleet;
}

}  // namespace kalvoro
