/*
 * Counts observations into histogram buckets and builds metric text in one growing string. A
 * family's heading has to be written before its samples, an order that is the caller's to keep.
 * Both Sample forms end in Line, which escapes the label values; sample values and bucket bounds
 * go through MetricValue, while counts are written as integers.
 */
#include "metrics/Exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kalvoro {

namespace {

// Backslash and line feed always; the double quote too inside a label value.
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// FCounts is sized from FBounds, so FBounds must stay declared before it.
Histogram::Histogram(std::vector<double> bounds)
    : FBounds(std::move(bounds)), FCounts(FBounds.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // Finds the first bound not below value, so a bound belongs to its own bucket: with bounds 1 and
  // 5, 1 goes to bucket 0, 3 to bucket 1 and 7 to the extra bucket 2.
  const auto bucket = std::lower_bound(FBounds.begin(), FBounds.end(), value) - FBounds.begin();
  ++FCounts[static_cast<size_t>(bucket)];
  FSum += value;
  ++FCount;
}

std::string MetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain decimals where they stay short ("0.0005", not "5e-04"), as people read bucket bounds.
  const double size = std::fabs(value);
  // The range also keeps fixed notation within the buffer: 1e300 would need 301 digits.
  const bool plain = size == 0 || (size >= 1e-6 && size < 1e15);
  char text[64];
  const auto result =
      plain ? std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed)
            : std::to_chars(std::begin(text), std::end(text), value);
  return {text, result.ptr};
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  FText.append("# HELP ").append(name).append(" ").append(Escaped(help, false)).append("\n");
  FText.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::Sample(std::string_view name, const MetricLabels& labels, double value) {
  Line(name, labels, MetricValue(value));
}

void Exposition::Sample(std::string_view name, const MetricLabels& labels,
                        const Histogram& histogram) {
  const std::string bucket = std::string(name) + "_bucket";
  MetricLabels withBound = labels;
  // A placeholder that each turn of the loop overwrites, so "le" stays the last label.
  withBound.emplace_back("le", "");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < histogram.Counts().size(); ++i) {
    // Counts of 2, 0 and 1 are written as 2, 2 and 3; the +Inf line thus equals the total count.
    cumulative += histogram.Counts()[i];
    withBound.back().second =
        i < histogram.Bounds().size() ? MetricValue(histogram.Bounds()[i]) : MetricValue(INFINITY);
    Line(bucket, withBound, std::to_string(cumulative));
  }
  Line(std::string(name) + "_sum", labels, MetricValue(histogram.Sum()));
  Line(std::string(name) + "_count", labels, std::to_string(histogram.Count()));
}

void Exposition::Line(std::string_view name, const MetricLabels& labels, std::string_view value) {
  FText.append(name);
  if (!labels.empty()) {
    FText += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) FText += ',';
      FText.append(labels[i].first).append("=\"").append(Escaped(labels[i].second, true)) += '"';
    }
    FText += '}';
  }
  FText.append(" ").append(value) += '\n';
}

}  // namespace kalvoro
