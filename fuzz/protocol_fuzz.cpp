// Fuzzes the receive side of the codec: the first input byte picks the mode (all four), the rest
// is a receive buffer cut with ExtractFrame and decoded piece by piece. Besides the sanitizers'
// findings, it stops on broken invariants: a piece that is not a cut of the buffer, and, in the
// single-variant modes, an accepted frame whose fields and data do not survive re-encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/KRTProtocol.h"

namespace {

using kalvoro::FrameHeader;
using kalvoro::TKRTProtocol;

void Require(bool condition) {
  if (!condition) std::abort();
}

// An accepted frame encodes back into one that decodes to the same data and fields (after the
// encoder's own adjustments: sequence numbers, and KRT's 0 addressee travelling as 0x80).
void CheckReencoding(TKRTProtocol& codec, const std::string& data) {
  const bool krt = codec.KRTMode() == kalvoro::PMKRTOnly;
  const std::string frame = codec.EncodeFrame(data);
  FrameHeader sent = codec.Header();
  if (krt && sent.to == 0) sent.to = 0x80;
  Require(frame.size() <= kalvoro::kMaxFrameLength);
  Require(codec.DecodeFrame(frame) == data);
  Require(codec.FrameError() == kalvoro::kFrameOk);
  Require(codec.Header() == sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  TKRTProtocol codec(1);
  const auto mode = static_cast<kalvoro::TKRTMode>(bytes[0] & 0x03);
  codec.SetKRTMode(mode);
  const std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  codec.DecodeFrame(input);
  std::string buffer = input;
  for (std::string piece = codec.ExtractFrame(buffer); !piece.empty();
       piece = codec.ExtractFrame(buffer)) {
    Require(input.find(piece) != std::string::npos);
    const std::string data = codec.DecodeFrame(piece);
    if (codec.FrameError() != kalvoro::kFrameOk) continue;
    Require(piece.size() <= kalvoro::kMaxFrameLength);
    if (mode == kalvoro::PMKRTOnly || mode == kalvoro::PMKRTWOnly) CheckReencoding(codec, data);
  }
  return 0;
}
