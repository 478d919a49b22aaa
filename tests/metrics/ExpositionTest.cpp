/*
 * Builds metrics text with Exposition and compares it byte for byte, covering escaping, number
 * formatting and the lines a histogram expands into.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "metrics/Exposition.h"

namespace kalvoro {
namespace {

// A backslash and a line feed are escaped in both places, but a double quote only in label values,
// where it would end the value.
TEST(Exposition, WritesFamiliesWithEscapedHelpAndLabelValues) {
  Exposition e;
  e.Family("a_total", "counter", "Back\\slash and\nnew \"line\".");
  e.Sample("a_total", {{"path", "C:\\x"}, {"q", "say \"hi\"\nbye"}}, 3);
  e.Sample("a_total", {}, 0.25);
  EXPECT_EQ(e.Text(),
            "# HELP a_total Back\\\\slash and\\nnew \"line\".\n"
            "# TYPE a_total counter\n"
            "a_total{path=\"C:\\\\x\",q=\"say \\\"hi\\\"\\nbye\"} 3\n"
            "a_total 0.25\n");
}

TEST(Exposition, WritesValuesShortAndExact) {
  const struct {
    double value;
    const char* text;
  } rows[] = {
      {0, "0"},        {3, "3"},         {-1.5, "-1.5"},  {0.0005, "0.0005"}, {0.1, "0.1"},
      {1e-9, "1e-09"}, {86400, "86400"}, {1e20, "1e+20"}, {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& row : rows) EXPECT_EQ(MetricValue(row.value), row.text) << row.text;
}

// Buckets count what is at or below their bound, cumulatively; +Inf holds every observation.
TEST(Exposition, WritesHistogramsWithCumulativeBucketsSumAndCount) {
  // 0.125 and 0.25 fall at or below the first bound, 0.5 and 1.0 join them under the second, and 7
  // counts only in +Inf, giving 2, 4 and 5. These values are exact in binary, so the sum prints as
  // 8.875.
  Histogram h({0.25, 1});
  for (const double v : {0.125, 0.25, 0.5, 1.0, 7.0}) h.Observe(v);
  Exposition e;
  e.Sample("rt_seconds", {{"link", "a"}}, h);
  EXPECT_EQ(e.Text(),
            "rt_seconds_bucket{link=\"a\",le=\"0.25\"} 2\n"
            "rt_seconds_bucket{link=\"a\",le=\"1\"} 4\n"
            "rt_seconds_bucket{link=\"a\",le=\"+Inf\"} 5\n"
            "rt_seconds_sum{link=\"a\"} 8.875\n"
            "rt_seconds_count{link=\"a\"} 5\n");
}

}  // namespace
}  // namespace kalvoro
