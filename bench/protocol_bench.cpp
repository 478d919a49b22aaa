// Encode and decode speed of the codec: a short command and the largest frame of each variant,
// each set against a plain byte-sum loop over the frame's bytes in the same run. The report ends
// with the ratios (CPU time per call ÷ CPU time of the byte sum), which move far less between
// machines and loads than the times do.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <iomanip>
#include <map>
#include <string>

#include "protocol/KRTProtocol.h"

namespace {

using kalvoro::TKRTMode;
using kalvoro::TKRTProtocol;

constexpr size_t kLargestKRTData = 886;   // 1024-byte frame
constexpr size_t kLargestKRTWData = 879;  // 1024-byte frame without header extension

// Data of every byte value, so both encodings do their escaping work.
std::string Payload(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    data[i] = static_cast<char>(i * 37);
  }
  return data;
}

TKRTProtocol Codec(TKRTMode mode) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  codec.SetCimzett(2);
  codec.SetCsomagSorszam(1);
  return codec;
}

void BM_Encode(benchmark::State& state, TKRTMode mode, const std::string& data) {
  TKRTProtocol codec = Codec(mode);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.EncodeFrame(data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Decode(benchmark::State& state, TKRTMode mode, const std::string& data) {
  TKRTProtocol codec = Codec(mode);
  const std::string frame = codec.EncodeFrame(data);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.DecodeFrame(frame));
  }
  if (codec.FrameError() != 0) {
    state.SkipWithError("frame did not decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// The least work that touches every byte of the frame once.
void BM_ByteSum(benchmark::State& state, TKRTMode mode, const std::string& data) {
  std::string frame = Codec(mode).EncodeFrame(data);
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame);  // the bytes count as changed: no sum is carried over
    uint32_t sum = 0;
    for (const unsigned char b : frame) {
      sum += b;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

#define KALVORO_CODEC_CASE(name, mode, data)       \
  BENCHMARK_CAPTURE(BM_ByteSum, name, mode, data); \
  BENCHMARK_CAPTURE(BM_Encode, name, mode, data);  \
  BENCHMARK_CAPTURE(BM_Decode, name, mode, data)

KALVORO_CODEC_CASE(ShortKRT, kalvoro::PMKRTOnly, std::string("CRTGC"));
KALVORO_CODEC_CASE(ShortKRTW, kalvoro::PMKRTWOnly, std::string("CRTGC"));
KALVORO_CODEC_CASE(LargestKRT, kalvoro::PMKRTOnly, Payload(kLargestKRTData));
KALVORO_CODEC_CASE(LargestKRTW, kalvoro::PMKRTWOnly, Payload(kLargestKRTWData));

// Cutting every frame out of one receive buffer of state.range(0) MB of short frames: the cost
// grows with the buffer, not with its square (Google Benchmark's fitted complexity says which).
void BM_CutBuffer(benchmark::State& state, TKRTMode mode) {
  TKRTProtocol codec = Codec(mode);
  const std::string frame = codec.EncodeFrame("CRTGC");
  std::string buffer;
  buffer.reserve(static_cast<size_t>(state.range(0)) << 20);
  while (buffer.size() + frame.size() <= buffer.capacity()) {
    buffer += frame;
  }
  for (auto _ : state) {
    kalvoro::CutCursor at;
    size_t pieces = 0;
    while (!codec.ExtractFrame(buffer, at).empty()) {
      ++pieces;
    }
    if (pieces != buffer.size() / frame.size()) {
      state.SkipWithError("a frame was not cut");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  state.SetComplexityN(static_cast<int64_t>(buffer.size()));
}

BENCHMARK_CAPTURE(BM_CutBuffer, KRT, kalvoro::PMKRTOnly)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_CutBuffer, BothKRTW, kalvoro::PMDecodeBothEncodeKRTW)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The console report, then encode and decode of each case ÷ the byte sum of its frame.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        const size_t slash = name.find('/');
        cpu_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << std::fixed << std::setprecision(1);
    for (const auto& [name, times] : cpu_) {
      const auto sum = times.find("BM_ByteSum");
      if (sum == times.end() || sum->second <= 0) continue;
      out << name << ", ÷ byte sum of the frame (" << sum->second << " ns):";
      for (const char* op : {"BM_Encode", "BM_Decode"}) {
        if (const auto t = times.find(op); t != times.end()) {
          out << " " << (op + 3) << " " << t->second / sum->second;
        }
      }
      out << "\n";
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> cpu_;  // case -> operation -> ns
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
