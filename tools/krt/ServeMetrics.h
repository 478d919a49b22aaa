#pragma once

// krt serve's metrics, served over HTTP with --metrics in the Prometheus text format: gauges of
// its connections and bound devices, counters of the checks it made (action as in its JSON
// lines: none, set, read; result ok or failed), histograms of the offsets and round trips it
// measured, and per device looked after its last offset and its drift. The drift is the
// least-squares slope of the device's offsets over time, from its last kDriftChecks successful
// checks since its clock was last set; it is left out while fewer than two checks at different
// moments are known.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ClockFleet.h"
#include "metrics/Exposition.h"
#include "platform/Platform.h"

namespace kalvoro {
class HttpEndpoint;
}

namespace kalvoro::krt {

struct ServeCounts {
  size_t connections = 0;   // open, identified or not
  size_t unidentified = 0;  // of them, not identified yet
  size_t devicesBound = 0;  // devices looked after that are connected and identified
};

// "3 devices bound, 5 connections (2 unidentified)": the service's status line.
std::string StatusText(const ServeCounts& counts);

// Seconds of the system's steady clock.
double SteadySeconds();

class ServeMetrics {
 public:
  static constexpr size_t kDriftChecks = 64;
  static constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

  ServeMetrics(Platform& platform, std::function<ServeCounts()> counts,
               std::function<double()> seconds = SteadySeconds);
  ~ServeMetrics();
  ServeMetrics(const ServeMetrics&) = delete;
  ServeMetrics& operator=(const ServeMetrics&) = delete;

  // Serves GET /metrics on host:port (empty host: 127.0.0.1); returns its URL. Throws
  // UsageError when it cannot listen there.
  std::string Listen(const std::string& host, int port);
  int ListeningPort() const;

  // One device handled, as serve reports it.
  void Record(const DeviceResult& result);
  // The exposition text.
  std::string Text() const;

 private:
  struct Device {
    std::optional<double> lastOffset;
    std::deque<std::pair<double, double>> checks;  // (seconds, offset) since the last set
    std::optional<double> DriftPpm() const;
  };

  Platform& FPlatform;
  std::function<ServeCounts()> FCounts;
  std::function<double()> FSeconds;
  std::unique_ptr<HttpEndpoint> FEndpoint;
  std::map<std::pair<std::string, std::string>, uint64_t> FChecks;  // (action, result)
  Histogram FOffsets;
  Histogram FRoundTrips;
  std::map<int64_t, Device> FDevices;
};

}  // namespace kalvoro::krt
