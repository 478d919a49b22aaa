/*
 * Gathers the results of clock checks and renders them on demand as Prometheus text. Record folds
 * a finished check into the counters, the histograms and the state of its address; Text reads that
 * state, asks the counts callback for the live numbers and works out the drift on the spot, so a
 * scrape changes nothing. Listen ties Text to an HTTP endpoint, and recording works the same
 * without it. There is no lock, so Record and Text have to run on the same thread.
 */
#include "ServeMetrics.h"

#include <QString>
#include <chrono>
#include <cmath>

#include "Command.h"
#include "metrics/HttpEndpoint.h"

namespace kalvoro::krt {

namespace {

constexpr char kDefaultHost[] = "127.0.0.1";
constexpr double kPpm = 1e6;

}  // namespace

std::string StatusText(const ServeCounts& c) {
  return std::to_string(c.devicesBound) + " devices bound, " + std::to_string(c.connections) +
         " connections (" + std::to_string(c.unidentified) + " unidentified)";
}

// Steady rather than wall time, because a step of the computer's clock would bend the time axis of
// the drift fit. The arbitrary epoch does no harm: the fit uses differences from the mean.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bucket bounds are in seconds and ascend: offsets from 1 ms to a day, round trips from 0.5 ms
// to 5 s.
ServeMetrics::ServeMetrics(Platform& platform, std::function<ServeCounts()> counts,
                           std::function<double()> seconds)
    : FPlatform(platform),
      FCounts(std::move(counts)),
      FSeconds(std::move(seconds)),
      FOffsets({0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 30, 60, 300,
                3600, 86400}),
      FRoundTrips({0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5}) {}

// Defined here, where HttpEndpoint is complete; the header only declares it, and unique_ptr needs
// the whole type to delete it.
ServeMetrics::~ServeMetrics() = default;

std::string ServeMetrics::Listen(const std::string& host, int port) {
  const std::string address = host.empty() ? kDefaultHost : host;
  FEndpoint = std::make_unique<HttpEndpoint>(
      FPlatform, HttpEndpoint::Resource{"/metrics", kContentType, [this] { return Text(); }});
  const ListenResult result = FEndpoint->Listen(address, port);
  if (!result.ok) {
    throw UsageError(QStringLiteral("--metrics: cannot listen on %1:%2: %3")
                         .arg(QString::fromStdString(address))
                         .arg(port)
                         .arg(QString::fromStdString(result.message)));
  }
  const bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" +
         std::to_string(FEndpoint->ListeningPort()) + "/metrics";
}

int ServeMetrics::ListeningPort() const {
  return FEndpoint ? FEndpoint->ListeningPort() : 0;
}

void ServeMetrics::Record(const DeviceResult& result) {
  const ClockOutcome& o = result.outcome;
  // A corrected clock has an exit code of its own but still counts as ok.
  const bool failed = result.exitCode != kExitOk && result.exitCode != kExitCorrected;
  ++FChecks[{ActionName(o.action), failed ? "failed" : "ok"}];
  if (result.roundTrip) FRoundTrips.Observe(*result.roundTrip);
  // Makes the entry at the first check, even a failed one; without an offset Text leaves the
  // device out.
  Device& device = FDevices[result.entry.address];
  if (o.offset) {
    FOffsets.Observe(std::fabs(*o.offset));
    device.lastOffset = o.offset;
  }
  // A set, even one that failed, may have changed the clock: its drift starts again.
  if (o.action == ClockAction::kSet) {
    device.checks.clear();
  } else if (o.offset && !failed) {
    // A failed check may update lastOffset above but stays out of the fit. The 65th entry pushes
    // out the oldest.
    device.checks.emplace_back(FSeconds(), *o.offset);
    if (device.checks.size() > kDriftChecks) device.checks.pop_front();
  }
}

// Offsets of 0 s and 0.036 s taken 3600 s apart give covariance 64.8 and variance 6480000, a slope
// of 0.00001, so 10 ppm. Positive means the device's clock gains.
std::optional<double> ServeMetrics::Device::DriftPpm() const {
  if (checks.size() < 2) return std::nullopt;
  double meanT = 0;
  double meanOffset = 0;
  for (const auto& [t, offset] : checks) {
    meanT += t;
    meanOffset += offset;
  }
  meanT /= static_cast<double>(checks.size());
  meanOffset /= static_cast<double>(checks.size());
  double covariance = 0;
  double variance = 0;
  for (const auto& [t, offset] : checks) {
    // Neither sum is divided by the number of checks, as that would cancel out in the ratio.
    covariance += (t - meanT) * (offset - meanOffset);
    variance += (t - meanT) * (t - meanT);
  }
  // Checks that all fall on one moment have no slope, and dividing would be by zero.
  if (variance <= 0) return std::nullopt;
  return covariance / variance * kPpm;
}

std::string ServeMetrics::Text() const {
  // Asked once, so that both gauges below describe the same moment.
  const ServeCounts counts = FCounts();
  Exposition e;
  e.Family("krt_serve_connections", "gauge", "Connections open to the service, identified or not.");
  e.Sample("krt_serve_connections", {}, static_cast<double>(counts.connections));
  e.Family("krt_serve_devices_bound", "gauge",
           "Devices looked after that are connected and have identified themselves.");
  e.Sample("krt_serve_devices_bound", {}, static_cast<double>(counts.devicesBound));
  e.Family("krt_serve_checks_total", "counter",
           "Devices handled, by what was done (none, set or read, as in the JSON lines) and "
           "whether it succeeded (ok or failed).");
  for (const auto& [key, n] : FChecks) {
    e.Sample("krt_serve_checks_total", {{"action", key.first}, {"result", key.second}},
             static_cast<double>(n));
  }
  e.Family("krt_serve_offset_seconds", "histogram",
           "How far the device clocks were from the computer's when measured (absolute), "
           "seconds.");
  e.Sample("krt_serve_offset_seconds", {}, FOffsets);
  e.Family("krt_serve_round_trip_seconds", "histogram",
           "The round trips of the device links when a device was handled, seconds.");
  e.Sample("krt_serve_round_trip_seconds", {}, FRoundTrips);
  e.Family("krt_serve_device_offset_seconds", "gauge",
           "The offset last measured of each device: its clock minus the computer's, seconds.");
  for (const auto& [address, device] : FDevices) {
    if (device.lastOffset) {
      e.Sample("krt_serve_device_offset_seconds", {{"address", std::to_string(address)}},
               *device.lastOffset);
    }
  }
  e.Family("krt_serve_device_drift_ppm", "gauge",
           "How fast each device's clock runs ahead of the computer's, parts per million: the "
           "least-squares slope of its offsets since its clock was last set.");
  for (const auto& [address, device] : FDevices) {
    if (const std::optional<double> ppm = device.DriftPpm()) {
      e.Sample("krt_serve_device_drift_ppm", {{"address", std::to_string(address)}}, *ppm);
    }
  }
  return e.Text();
}

}  // namespace kalvoro::krt
