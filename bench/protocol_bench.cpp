// Encode and decode speed of the codec: a short command and the largest frame of each variant.

#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(BM_Encode, ShortKRT, kalvoro::PMKRTOnly, std::string("CRTGC"));
BENCHMARK_CAPTURE(BM_Decode, ShortKRT, kalvoro::PMKRTOnly, std::string("CRTGC"));
BENCHMARK_CAPTURE(BM_Encode, ShortKRTW, kalvoro::PMKRTWOnly, std::string("CRTGC"));
BENCHMARK_CAPTURE(BM_Decode, ShortKRTW, kalvoro::PMKRTWOnly, std::string("CRTGC"));
BENCHMARK_CAPTURE(BM_Encode, LargestKRT, kalvoro::PMKRTOnly, Payload(kLargestKRTData));
BENCHMARK_CAPTURE(BM_Decode, LargestKRT, kalvoro::PMKRTOnly, Payload(kLargestKRTData));
BENCHMARK_CAPTURE(BM_Encode, LargestKRTW, kalvoro::PMKRTWOnly, Payload(kLargestKRTWData));
BENCHMARK_CAPTURE(BM_Decode, LargestKRTW, kalvoro::PMKRTWOnly, Payload(kLargestKRTWData));

}  // namespace

BENCHMARK_MAIN();
