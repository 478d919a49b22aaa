#pragma once

// The Prometheus text exposition format, version 0.0.4: for each metric family a "# HELP" and a
// "# TYPE" line, then its samples, one a line. Values are written in the shortest form that reads
// back the same ("+Inf", "-Inf" and "NaN" where they are those). Label values escape backslash,
// double quote and line feed; help texts backslash and line feed. Names are the caller's
// constants and are written as given.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvoro {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// Observations counted into buckets by their upper bounds (ascending; +Inf is implied).
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);

  const std::vector<double>& Bounds() const { return FBounds; }
  // Per bucket, not cumulative; the last is the one above every bound.
  const std::vector<uint64_t>& Counts() const { return FCounts; }
  double Sum() const { return FSum; }
  uint64_t Count() const { return FCount; }

 private:
  std::vector<double> FBounds;
  std::vector<uint64_t> FCounts;
  double FSum = 0;
  uint64_t FCount = 0;
};

class Exposition {
 public:
  // The HELP and TYPE lines that head a family: type is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const MetricLabels& labels, double value);
  // name_bucket{...,le="…"} cumulative counts, then name_sum and name_count.
  void Sample(std::string_view name, const MetricLabels& labels, const Histogram& histogram);

  const std::string& Text() const { return FText; }

 private:
  void Line(std::string_view name, const MetricLabels& labels, std::string_view value);

  std::string FText;
};

// A sample value as the format writes it.
std::string MetricValue(double value);

}  // namespace kalvoro
